/*
 * Registers media filters in the registry and finds those that fit a request. An entry lives under
 * HKEY_CLASSES_ROOT at the path InstancesPath gives for its category, and travels as a
 * FilterRecord in memory and a RegistryTree in the store, with EntryTree and ParseEntry converting
 * between them. Queries read the categories, test the parsed entries pin by pin, sort by merit and
 * copy the results into an enumerator, so later registry changes do not alter a list already
 * handed out. FilterMapper offers this through both mapper interfaces; the older one adds pins and
 * types by rewriting an entry that must already exist.
 */
#include "platform/native/filter_mapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/native/com_activation.h"
#include "platform/native/dshow_interfaces.h"
#include "platform/native/registry.h"
#include "platform/native/task_memory.h"

namespace {

using quorvel::platform::RegistryTree;
using quorvel::platform::RegistryValue;
using TypePair = std::pair<GUID, GUID>;

// ---- entries and their registry form ----

struct PinRecord {
  std::wstring name;  // empty for pins registered without one
  // REG_PINFLAG_B_ bits; the output and renderer bits decide which queries the pin can answer.
  DWORD flags = 0;
  // Filled from version 2 registrations; stays 0 for pins described in the older forms.
  DWORD instances = 0;
  // Tells whether category holds a value, so that a pin without one is not mistaken for a pin
  // registered with GUID_NULL.
  bool hasCategory = false;
  GUID category{};
  // The other filter's identifier as text, or empty when the pin names none.
  std::wstring connectsToFilter;
  std::wstring connectsToPin;
  // Major and minor type of each pair; GUID_NULL in either place stands for any type in a
  // non-exact search.
  std::vector<TypePair> types;
  std::vector<REGPINMEDIUM> mediums;
};

// One filter as callers describe it and as ParseEntry rebuilds it; the category and instance name
// are kept outside it, since they form the registry path.
struct FilterRecord {
  GUID clsid{};
  std::wstring name;
  // Compared with the caller's minimum and used as the sort key, higher values first.
  DWORD merit = 0;
  std::vector<PinRecord> pins;
};

// Gives the braced text form. Registry paths, stored values and display names are all built from
// it, so a different spelling here would lose entries already stored.
std::wstring GuidText(const GUID& guid) {
  wchar_t text[CHARS_IN_GUID];
  StringFromGUID2(guid, text, CHARS_IN_GUID);
  return text;
}

// Compares without regard to case for A to Z alone; other letters must be equal as they are. The
// length test comes first so that b[i] stays in range.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Under CLSID_ActiveMovieCategories this key lists the categories made with CreateCategory; under
// another category it lists that category's filters.
std::wstring InstancesPath(const GUID& category) { return L"CLSID\\" + GuidText(category) + L"\\Instance"; }

// Pads to four digits, so 2 gives "0002" and 10 gives "0010". Without the zeros "10" would sort
// before "2", and a store that lists keys by name would return pins in another order.
std::wstring IndexName(std::size_t index) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%04zu", index);
  return text;
}

RegistryValue StringValue(const wchar_t* name, const std::wstring& text) {
  RegistryValue value{name, REG_SZ, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The stored length covers the terminator: "abc" takes 4 * sizeof(wchar_t) bytes.
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  return value;
}

RegistryValue DwordValue(const wchar_t* name, DWORD number) {
  RegistryValue value{name, REG_DWORD, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(&number);
  // Keeps the machine's own byte order, which ReadDword relies on when it copies the bytes back.
  value.data.assign(bytes, bytes + sizeof number);
  return value;
}

// Returns a pointer into the tree, or null when the name is absent; it is good only while the
// tree's values stay unchanged.
const RegistryValue* Find(const RegistryTree& tree, const wchar_t* name) {
  for (const RegistryValue& value : tree.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

// The counterpart of Find for subkeys, with the same limit on how long the pointer lasts.
const RegistryTree* FindKey(const RegistryTree& tree, const wchar_t* name) {
  for (const RegistryTree& key : tree.subkeys) {
    if (SameName(key.name, name)) return &key;
  }
  return nullptr;
}

// Leaves out untouched when the value is missing or not a string, so optional fields keep their
// defaults.
bool ReadString(const RegistryTree& tree, const wchar_t* name, std::wstring& out) {
  const RegistryValue* value = Find(tree, name);
  if (value == nullptr || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return false;
  // The division drops trailing bytes that do not make up a whole character.
  out.assign(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / sizeof(wchar_t));
  // Cuts at the first terminator, whether the data was stored with one, several or none; c_str()
  // supplies one at the end, so the count cannot run past the text.
  out.resize(std::wcslen(out.c_str()));
  return true;
}

bool ReadDword(const RegistryTree& tree, const wchar_t* name, DWORD& out) {
  const RegistryValue* value = Find(tree, name);
  // The size is checked as well as the type, since the copy below reads sizeof(DWORD) bytes.
  if (value == nullptr || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return false;
  std::memcpy(&out, value->data.data(), sizeof out);
  return true;
}

// False when the value is missing, is not a string, or holds text that CLSIDFromString refuses.
bool ReadGuid(const RegistryTree& tree, const wchar_t* name, GUID& out) {
  std::wstring text;
  return ReadString(tree, name, text) && SUCCEEDED(CLSIDFromString(text.c_str(), &out));
}

// Builds the subkey for one pin, named by its position. Optional parts are written only when
// present, and ParseEntry reads their absence back as empty.
RegistryTree PinTree(const PinRecord& pin, std::size_t index) {
  RegistryTree tree{IndexName(index), {}, {}};
  if (!pin.name.empty()) tree.values.push_back(StringValue(L"Name", pin.name));
  tree.values.push_back(DwordValue(L"Flags", pin.flags));
  tree.values.push_back(DwordValue(L"Instances", pin.instances));
  if (pin.hasCategory) tree.values.push_back(StringValue(L"Category", GuidText(pin.category)));
  if (!pin.connectsToFilter.empty()) tree.values.push_back(StringValue(L"ConnectsToFilter", pin.connectsToFilter));
  if (!pin.connectsToPin.empty()) tree.values.push_back(StringValue(L"ConnectsToPin", pin.connectsToPin));
  // The pairs go into numbered subkeys, so two pairs give "0000" and "0001", each with a Major and
  // a Minor value.
  if (!pin.types.empty()) {
    RegistryTree types{L"Types", {}, {}};
    for (std::size_t i = 0; i < pin.types.size(); ++i) {
      types.subkeys.push_back(RegistryTree{IndexName(i),
                                           {StringValue(L"Major", GuidText(pin.types[i].first)),
                                            StringValue(L"Minor", GuidText(pin.types[i].second))},
                                           {}});
    }
    tree.subkeys.push_back(std::move(types));
  }
  // Mediums follow the same numbered layout, with the identifier as text and the two data words as
  // numbers.
  if (!pin.mediums.empty()) {
    RegistryTree mediums{L"Mediums", {}, {}};
    for (std::size_t i = 0; i < pin.mediums.size(); ++i) {
      mediums.subkeys.push_back(RegistryTree{IndexName(i),
                                             {StringValue(L"Medium", GuidText(pin.mediums[i].clsMedium)),
                                              DwordValue(L"Data1", pin.mediums[i].dw1),
                                              DwordValue(L"Data2", pin.mediums[i].dw2)},
                                             {}});
    }
    tree.subkeys.push_back(std::move(mediums));
  }
  return tree;
}

// Lays out a whole entry: the three values ParseEntry insists on, then the pins. A change to a
// name or type here needs the same change there.
RegistryTree EntryTree(const FilterRecord& record) {
  RegistryTree tree{L"", {}, {}};
  tree.values.push_back(StringValue(L"FriendlyName", record.name));
  tree.values.push_back(StringValue(L"CLSID", GuidText(record.clsid)));
  tree.values.push_back(DwordValue(L"Merit", record.merit));
  RegistryTree pins{L"Pins", {}, {}};
  for (std::size_t i = 0; i < record.pins.size(); ++i) pins.subkeys.push_back(PinTree(record.pins[i], i));
  // Written even when the filter has no pins, though ParseEntry also accepts an entry without this
  // key.
  tree.subkeys.push_back(std::move(pins));
  return tree;
}

// False for an entry that lacks what every entry has (a damaged or foreign one), which is then skipped.
bool ParseEntry(const RegistryTree& tree, FilterRecord& record) {
  if (!ReadString(tree, L"FriendlyName", record.name) || !ReadGuid(tree, L"CLSID", record.clsid) ||
      !ReadDword(tree, L"Merit", record.merit)) {
    return false;
  }
  // The caller may pass a record that was used before; old pins must not mix with those read now.
  record.pins.clear();
  const RegistryTree* pins = FindKey(tree, L"Pins");
  if (pins == nullptr) return true;
  for (const RegistryTree& pinTree : pins->subkeys) {
    PinRecord pin;
    ReadString(pinTree, L"Name", pin.name);
    // The flags are required because they carry the pin's direction, without which it cannot be
    // matched. One pin without them rejects the whole entry.
    if (!ReadDword(pinTree, L"Flags", pin.flags)) return false;
    // The result is ignored on purpose: an entry without this value keeps the default 0.
    ReadDword(pinTree, L"Instances", pin.instances);
    // A missing or unreadable category makes the pin one without a category, and the entry remains
    // usable.
    pin.hasCategory = ReadGuid(pinTree, L"Category", pin.category);
    ReadString(pinTree, L"ConnectsToFilter", pin.connectsToFilter);
    ReadString(pinTree, L"ConnectsToPin", pin.connectsToPin);
    if (const RegistryTree* types = FindKey(pinTree, L"Types")) {
      for (const RegistryTree& type : types->subkeys) {
        TypePair pair{};
        // Half a pair would change what the pin accepts, so a type lacking either identifier
        // rejects the entry.
        if (!ReadGuid(type, L"Major", pair.first) || !ReadGuid(type, L"Minor", pair.second)) return false;
        pin.types.push_back(pair);
      }
    }
    if (const RegistryTree* mediums = FindKey(pinTree, L"Mediums")) {
      for (const RegistryTree& mediumTree : mediums->subkeys) {
        REGPINMEDIUM medium{};
        // The medium's identifier is required, while its two data words default to 0.
        if (!ReadGuid(mediumTree, L"Medium", medium.clsMedium)) return false;
        ReadDword(mediumTree, L"Data1", medium.dw1);
        ReadDword(mediumTree, L"Data2", medium.dw2);
        pin.mediums.push_back(medium);
      }
    }
    record.pins.push_back(std::move(pin));
  }
  return true;
}

// Stores the complete entry in place of the old one. UnregisterPin depends on this: a pin removed
// from the record has to disappear from the store too.
HRESULT WriteEntry(const GUID& category, const std::wstring& instance, const FilterRecord& record) {
  const LSTATUS status =
      RegistryReplaceTree(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str(), EntryTree(record));
  // ERROR_SUCCESS becomes S_OK in this conversion, so success needs no branch of its own.
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT ReadEntry(const GUID& category, const std::wstring& instance, FilterRecord& record) {
  RegistryTree tree;
  const LSTATUS status =
      RegistryReadTree(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str(), tree);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // A damaged entry is an error when asked for by name, whereas MatchingFilters passes over it and
  // goes on.
  return ParseEntry(tree, record) ? S_OK : HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT);
}

// Passes on whatever status the deletion gives, including the one for an entry that does not
// exist.
HRESULT DeleteEntry(const GUID& category, const std::wstring& instance) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str());
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A read of the store that found nothing there is an empty answer; any other failure (a damaged or
// unreadable store) is the caller's to report, never an empty list.
HRESULT ReadListed(const std::wstring& path, RegistryTree& tree) {
  const LSTATUS status = RegistryReadTree(HKEY_CLASSES_ROOT, path.c_str(), tree);
  // Starts from a fresh tree so that nothing the caller had in it passes for a listed entry.
  if (status == ERROR_FILE_NOT_FOUND) tree = RegistryTree{};
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The default category and those made with CreateCategory.
HRESULT Categories(std::vector<GUID>& categories) {
  // The default category comes first and needs no key of its own, so its filters are found even
  // when no category was ever created.
  categories = {CLSID_LegacyAmFilterCategory};
  RegistryTree listed;
  const HRESULT hr = ReadListed(InstancesPath(CLSID_ActiveMovieCategories), listed);
  if (FAILED(hr)) return hr;
  for (const RegistryTree& key : listed.subkeys) {
    GUID category{};
    // Keys whose names are not identifiers are skipped, and a category already in the list is not
    // added again; otherwise its filters would appear twice in the results.
    if (SUCCEEDED(CLSIDFromString(key.name.c_str(), &category)) &&
        std::find(categories.begin(), categories.end(), category) == categories.end()) {
      categories.push_back(category);
    }
  }
  return S_OK;
}

// ---- matching ----

struct PinQuery {
  // When false, this side of the filter is not examined, and a filter with no such pin can still
  // match.
  bool active = false;
  // Asks for a pin that carries the renderer flag; set for the input side only.
  bool render = false;
  // Alternatives, of which one matching pair is enough; an empty list sets no condition on types.
  std::vector<TypePair> types;
  // Points at the caller's data, as category does, so a query must not outlive the call that made
  // it.
  const REGPINMEDIUM* medium = nullptr;
  const CLSID* category = nullptr;
};

// A wanted GUID_NULL accepts everything, even in an exact search. A registered GUID_NULL accepts
// everything only in a non-exact one: a specific wanted type against GUID_NULL is true when exact
// is false and false when it is true.
bool GuidMatches(const GUID& wanted, const GUID& registered, bool exact) {
  return wanted == GUID_NULL || (!exact && registered == GUID_NULL) || wanted == registered;
}

// Tests one pin against every condition of the query; conditions that were not set are passed
// over.
bool PinMatches(const PinRecord& pin, bool output, const PinQuery& query, bool exact) {
  if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) return false;
  if (query.render && (pin.flags & REG_PINFLAG_B_RENDERER) == 0) return false;
  // A pin registered without a category fails as soon as one is asked for.
  if (query.category != nullptr && (!pin.hasCategory || pin.category != *query.category)) return false;
  if (query.medium != nullptr) {
    const bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
      // The identifier and both data words must agree; mediums know no wildcards.
      return m.clsMedium == query.medium->clsMedium && m.dw1 == query.medium->dw1 && m.dw2 == query.medium->dw2;
    });
    if (!found) return false;
  }
  if (query.types.empty()) return true;
  // A pin that lists no types is taken to accept whatever is offered, unless the search is exact.
  if (pin.types.empty()) return !exact;
  // Both halves must agree within the same two pairs. Wanted (A, B) does not match a pin listing
  // (A, C) and (D, B), although A and B both occur there.
  for (const TypePair& wanted : query.types) {
    for (const TypePair& registered : pin.types) {
      if (GuidMatches(wanted.first, registered.first, exact) && GuidMatches(wanted.second, registered.second, exact)) {
        return true;
      }
    }
  }
  return false;
}

// One single pin must meet the whole input query, and one single pin the whole output query;
// conditions are not spread over several pins.
bool FilterMatches(const FilterRecord& record, DWORD merit, bool exact, const PinQuery& in, const PinQuery& out) {
  // The limit is inclusive: a filter whose merit equals the requested one stays in.
  if (record.merit < merit) return false;
  auto has = [&](bool output, const PinQuery& query) {
    return std::any_of(record.pins.begin(), record.pins.end(),
                       [&](const PinRecord& pin) { return PinMatches(pin, output, query, exact); });
  };
  return (!in.active || has(false, in)) && (!out.active || has(true, out));
}

// A found filter with the place it was found; the newer enumeration builds display names from
// category and instance.
struct Match {
  GUID category;
  std::wstring instance;
  FilterRecord record;
};

// Gathers the filters of every listed category in one list. A category that cannot be read fails
// the whole search instead of giving a short answer that looks complete.
HRESULT MatchingFilters(DWORD merit, bool exact, const PinQuery& in, const PinQuery& out, std::vector<Match>& matches) {
  matches.clear();
  std::vector<GUID> categories;
  HRESULT hr = Categories(categories);
  if (FAILED(hr)) return hr;
  for (const GUID& category : categories) {
    RegistryTree instances;
    hr = ReadListed(InstancesPath(category), instances);
    if (FAILED(hr)) return hr;
    for (const RegistryTree& entry : instances.subkeys) {
      Match match{category, entry.name, {}};
      // The test for a parsed entry comes first, since a failed parse leaves the record half
      // filled.
      if (ParseEntry(entry, match.record) && FilterMatches(match.record, merit, exact, in, out)) {
        matches.push_back(std::move(match));
      }
    }
  }
  // The stable sort keeps equal merits in the order they were read, default category first: merits
  // 2, 5, 2 become 5, then the first 2, then the second.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.record.merit > b.record.merit; });
  return S_OK;
}

// ---- the objects handed out ----

template <typename Interface>
class RefCounted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone after the delete, and another thread
    // may change it in the meantime.
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual so that the delete in Release destroys the derived object; protected so that outside
  // code has to go through Release.
  virtual ~RefCounted() = default;
  // Hands out the same Interface pointer for each identifier listed, so a list may name only
  // Interface and the interfaces it derives from.
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<const IID*> iids) {
    if (ppv == nullptr) return E_POINTER;
    for (const IID* iid : iids) {
      if (riid == *iid) {
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // A new object already carries its creator's reference; whoever receives it from new must not
  // call AddRef for that one.
  std::atomic<ULONG> m_cRef{1};
};

// Names one mapper entry; binding creates the filter by its class identifier.
class FilterMoniker final : public RefCounted<IMoniker> {
 public:
  // The display name is what IsEqual and Hash go by; the class identifier is used for binding
  // alone.
  FilterMoniker(std::wstring displayName, const CLSID& clsid) : m_displayName(std::move(displayName)), m_clsid(clsid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IMoniker derives from the other three in one line, so a single pointer serves them all.
    return Answer(riid, ppv, {&IID_IUnknown, &IID_IPersist, &IID_IPersistStream, &IID_IMoniker});
  }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // Asks for an in-process object by class identifier on every call; the bind context and the
  // moniker to the left play no part.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    return CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override {
    if (ppvObj != nullptr) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    if (ppmkReduced == nullptr) return E_POINTER;
    *ppmkReduced = this;
    // The returned pointer is this same object, so the caller needs a reference of its own to
    // release.
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  // The moniker has no parts to list, which is reported as success with a null enumerator; callers
  // must test the pointer as well as the result.
  STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (ppenumMoniker == nullptr) return E_POINTER;
    *ppenumMoniker = nullptr;
    return S_OK;
  }
  // Compares display names, so it also works with a moniker of another class; one that cannot give
  // its name counts as different.
  STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override {
    if (pmkOtherMoniker == nullptr) return E_INVALIDARG;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other)) || other == nullptr) return S_FALSE;
    // This comparison respects case, unlike SameName.
    const bool same = m_displayName == other;
    // The other moniker allocated this text for its caller, so it is released here once compared.
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
  }
  // Works on the same text as IsEqual, so monikers that compare equal hash alike. The unsigned
  // product is meant to wrap.
  STDMETHODIMP Hash(DWORD* pdwHash) override {
    if (pdwHash == nullptr) return E_POINTER;
    DWORD hash = 2166136261u;
    for (wchar_t c : m_displayName) hash = (hash ^ static_cast<DWORD>(c)) * 16777619u;
    *pdwHash = hash;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  // The copy includes the terminator and belongs to the caller, who frees it with CoTaskMemFree.
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (ppszDisplayName == nullptr) return E_POINTER;
    const std::size_t bytes = (m_displayName.size() + 1) * sizeof(wchar_t);
    *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*ppszDisplayName == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*ppszDisplayName, m_displayName.c_str(), bytes);
    return S_OK;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
    if (pdwMksys == nullptr) return E_POINTER;
    *pdwMksys = 0;  // not one of the system's kinds
    return S_FALSE;
  }

 private:
  // A success code, so SUCCEEDED holds for the result of Reduce.
  static constexpr HRESULT MK_S_REDUCED_TO_SELF = 0x000401E2;
  std::wstring m_displayName;
  CLSID m_clsid;
};

// Hands out a fixed list; the kinds below add Next and Clone.
template <typename Interface, typename Item>
class ListEnumerator : public RefCounted<Interface> {
 public:
  // The starting position is a parameter so that Clone can go on from where the original stands.
  ListEnumerator(std::vector<Item> items, std::size_t position, const IID& iid)
      : m_items(std::move(items)), m_position(position), m_iid(iid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return this->Answer(riid, ppv, {&IID_IUnknown, &m_iid}); }
  // With 5 items and the position at 3, Skip(4) moves 2 places to the end and returns S_FALSE.
  STDMETHODIMP Skip(ULONG celt) override {
    // Cannot wrap below zero, because the position is never moved past the end of the list.
    const std::size_t left = m_items.size() - m_position;
    const std::size_t step = std::min<std::size_t>(celt, left);
    m_position += step;
    return step == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }

 protected:
  std::vector<Item> m_items;
  std::size_t m_position;
  // A reference, not a copy, so the identifier passed in must outlive the enumerator and its
  // clones; the interface constants used here do.
  const IID& m_iid;
};

// Plain data from which Next makes a moniker on demand, so items that are never fetched cost no
// COM object.
struct MonikerItem {
  std::wstring displayName;
  CLSID clsid;
};

class MonikerEnumerator final : public ListEnumerator<IEnumMoniker, MonikerItem> {
 public:
  using ListEnumerator::ListEnumerator;
  STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    // The count may be left out only when at most one item is asked for, as the return value then
    // tells whether it came.
    if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_items.size()) {
      const MonikerItem& item = m_items[m_position];
      IMoniker* moniker = NewMoniker(item);
      if (moniker == nullptr) break;
      rgelt[fetched++] = moniker;
      // Advances only after delivery, so an item whose allocation failed is offered again by the
      // next call.
      ++m_position;
    }
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    // Stopping short with items still left can only mean a failed allocation. The monikers counted
    // in fetched belong to the caller even then. With 3 items, Next(5) instead reaches the end and
    // returns S_FALSE.
    if (fetched < celt && m_position < m_items.size()) return E_OUTOFMEMORY;
    return fetched == celt ? S_OK : S_FALSE;
  }
  // The clone gets its own copy of the list and the position, so the two advance independently.
  // Copying the list may throw, hence the catch beside the nothrow allocation.
  STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    try {
      *ppenum = new (std::nothrow) MonikerEnumerator(m_items, m_position, m_iid);
    } catch (const std::bad_alloc&) {
      *ppenum = nullptr;
    }
    return *ppenum == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  // Copying the name may fail like the allocation itself; neither may leave a COM method.
  static IMoniker* NewMoniker(const MonikerItem& item) {
    try {
      return new (std::nothrow) FilterMoniker(item.displayName, item.clsid);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
};

// The older interface reports the class identifier and name alone, so category and instance are
// dropped here.
struct RegFilterItem {
  CLSID clsid;
  std::wstring name;
};

// Each REGFILTER comes in one CoTaskMemAlloc block with its name after it, freed with one CoTaskMemFree.
class RegFilterEnumerator final : public ListEnumerator<IEnumRegFilters, RegFilterItem> {
 public:
  using ListEnumerator::ListEnumerator;
  STDMETHODIMP Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) override {
    if (apRegFilter == nullptr || (cFilters > 1 && pcFetched == nullptr)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cFilters && m_position < m_items.size()) {
      const RegFilterItem& item = m_items[m_position];
      // Counts the terminator, because the copy below takes it from c_str() together with the
      // text.
      const std::size_t nameBytes = (item.name.size() + 1) * sizeof(wchar_t);
      auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(REGFILTER) + nameBytes));
      if (block == nullptr) break;
      auto* filter = reinterpret_cast<REGFILTER*>(block);
      filter->Clsid = item.clsid;
      filter->Name = reinterpret_cast<LPWSTR>(block + sizeof(REGFILTER));
      std::memcpy(filter->Name, item.name.c_str(), nameBytes);
      apRegFilter[fetched++] = filter;
      ++m_position;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    // As in MonikerEnumerator, blocks already delivered stay with the caller when memory runs out.
    if (fetched < cFilters && m_position < m_items.size()) return E_OUTOFMEMORY;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Clone(IEnumRegFilters** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    try {
      *ppenum = new (std::nothrow) RegFilterEnumerator(m_items, m_position, m_iid);
    } catch (const std::bad_alloc&) {
      *ppenum = nullptr;
    }
    return *ppenum == nullptr ? E_OUTOFMEMORY : S_OK;
  }
};

HRESULT FromStatus(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// Both interfaces share one object and one reference count, so a reference taken through either
// keeps the other alive. The two overload sets differ in parameters but work on the same stored
// entries.
class FilterMapper final : public IFilterMapper2, public IFilterMapper {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is answered with the same pointer whichever interface is asked, since COM compares
    // those pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
      *ppv = static_cast<IFilterMapper2*>(this);
    } else if (riid == IID_IFilterMapper) {
      *ppv = static_cast<IFilterMapper*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

  // IFilterMapper2
  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
    return Guard([&] {
      // Categories reads only the key names, so the description and merit stored here have no
      // influence on which filters are found.
      const RegistryTree tree{L"",
                              {StringValue(L"FriendlyName", Description != nullptr ? Description : L""),
                               StringValue(L"CLSID", GuidText(clsidCategory)), DwordValue(L"Merit", dwCategoryMerit)},
                              {}};
      // The category's identifier is the key name, which is the form Categories parses back.
      const std::wstring path = InstancesPath(CLSID_ActiveMovieCategories) + L"\\" + GuidText(clsidCategory);
      return FromStatus(RegistryReplaceTree(HKEY_CLASSES_ROOT, path.c_str(), tree));
    });
  }
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
    return Guard([&] {
      // The defaults mirror those of RegisterFilter. A filter registered with its own instance
      // name or category must be removed with the same ones.
      return DeleteEntry(pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                         szInstance != nullptr ? std::wstring(szInstance) : GuidText(Filter));
    });
  }
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override {
    if (Name == nullptr || prf2 == nullptr) return E_POINTER;
    // Writing through a moniker the caller brings is not supported; asking for one back is.
    if (ppMoniker != nullptr && *ppMoniker != nullptr) return E_NOTIMPL;
    // The version selects which pin array of the structure is read below, so an unknown one has to
    // be refused first.
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
    return Guard([&] {
      FilterRecord record;
      record.clsid = clsidFilter;
      record.name = Name;
      record.merit = prf2->dwMerit;
      const HRESULT hr = prf2->dwVersion == 1 ? AddPins1(record, prf2->cPins, prf2->rgPins)
                                              : AddPins2(record, prf2->cPins2, prf2->rgPins2);
      // Nothing has been written at this point, so a bad pin description leaves an earlier entry
      // as it was.
      if (FAILED(hr)) return hr;
      const GUID category = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
      const std::wstring instance = szInstance != nullptr ? std::wstring(szInstance) : GuidText(clsidFilter);
      // The entry is stored before the moniker is made; if that last allocation fails, the call
      // returns E_OUTOFMEMORY with the filter registered.
      const HRESULT written = WriteEntry(category, instance, record);
      if (FAILED(written) || ppMoniker == nullptr) return written;
      *ppMoniker = new (std::nothrow) FilterMoniker(L"@device:sw:" + GuidText(category) + L"\\" + instance, clsidFilter);
      return *ppMoniker == nullptr ? E_OUTOFMEMORY : S_OK;
    });
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
                                   DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                   const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
                                   const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut,
                                   const CLSID* pPinCategoryOut) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    // The counts are numbers of pairs, so an array must hold twice as many identifiers.
    if ((cInputTypes != 0 && pInputTypes == nullptr) || (cOutputTypes != 0 && pOutputTypes == nullptr)) {
      return E_POINTER;
    }
    return Guard([&] {
      const PinQuery in = Query(bInputNeeded, bRender, cInputTypes, pInputTypes, pMedIn, pPinCategoryIn);
      // Rendering is a condition on input pins, so the output query is built without it.
      const PinQuery out = Query(bOutputNeeded, FALSE, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut);
      std::vector<Match> matches;
      const HRESULT hr = MatchingFilters(dwMerit, bExactMatch != FALSE, in, out, matches);
      if (FAILED(hr)) return hr;
      std::vector<MonikerItem> items;
      for (Match& match : matches) {
        // Built exactly as in RegisterFilter, so a moniker from there and one from here compare
        // equal for the same entry. No match at all still gives an enumerator, an empty one.
        items.push_back({L"@device:sw:" + GuidText(match.category) + L"\\" + match.instance, match.record.clsid});
      }
      *ppEnum = new (std::nothrow) MonikerEnumerator(std::move(items), 0, IID_IEnumMoniker);
      return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    });
  }

  // IFilterMapper: the same entries, in the default category under the filter's class identifier.
  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
    if (Name == nullptr) return E_POINTER;
    return Guard([&] {
      FilterRecord record;
      record.clsid = clsid;
      record.name = Name;
      record.merit = dwMerit;
      // Replaces the entry with one that has no pins, so this call comes first, then RegisterPin,
      // then RegisterPinType; repeating it discards the pins added since.
      return WriteEntry(CLSID_LegacyAmFilterCategory, GuidText(clsid), record);
    });
  }
  STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany,
                           CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override {
    if (Name == nullptr) return E_POINTER;
    return Guard([&] {
      PinRecord pin;
      pin.name = Name;
      pin.flags = PinFlags(bRendered, bOutput, bZero, bMany);
      // GUID_NULL means that no filter is named, and the value is then left out of the entry.
      if (ConnectsToFilter != GUID_NULL) pin.connectsToFilter = GuidText(ConnectsToFilter);
      if (ConnectsToPin != nullptr) pin.connectsToPin = ConnectsToPin;
      return ChangeEntry(Filter, [&](FilterRecord& record) {
        for (PinRecord& existing : record.pins) {
          if (SameName(existing.name, pin.name)) {
            // Registering a name again replaces that pin completely, including its types, which
            // have to be added anew.
            existing = std::move(pin);
            return S_OK;
          }
        }
        record.pins.push_back(std::move(pin));
        return S_OK;
      });
    });
  }
  STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) override {
    if (strName == nullptr) return E_POINTER;
    return Guard([&] {
      return ChangeEntry(clsFilter, [&](FilterRecord& record) {
        for (PinRecord& pin : record.pins) {
          if (SameName(pin.name, strName)) {
            // Appended without a search for duplicates, so the same pair registered twice is
            // stored twice.
            pin.types.emplace_back(clsMajorType, clsSubType);
            return S_OK;
          }
        }
        // The error makes ChangeEntry return before it writes, so a wrong pin name changes
        // nothing.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      });
    });
  }
  STDMETHODIMP UnregisterFilter(CLSID Filter) override {
    return Guard([&] { return DeleteEntry(CLSID_LegacyAmFilterCategory, GuidText(Filter)); });
  }
  STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override {
    if (Name == nullptr) return E_POINTER;
    return Guard([&] {
      return ChangeEntry(Filter, [&](FilterRecord& record) {
        for (auto it = record.pins.begin(); it != record.pins.end(); ++it) {
          if (SameName(it->name, Name)) {
            // The iterator is invalid after the erase, so the loop must end here. One call removes
            // one pin, and those behind it get new numbers when the entry is written.
            record.pins.erase(it);
            return S_OK;
          }
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      });
    });
  }
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded, CLSID clsInMaj,
                                   CLSID clsInSub, BOOL bRender, BOOL bOutputNeeded, CLSID clsOutMaj,
                                   CLSID clsOutSub) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    return Guard([&] {
      // Major before minor, the order in which Query reads a pair. Two GUID_NULL values set no
      // condition on types.
      const GUID inTypes[2] = {clsInMaj, clsInSub};
      const GUID outTypes[2] = {clsOutMaj, clsOutSub};
      const PinQuery in = Query(bInputNeeded, bRender, 1, inTypes, nullptr, nullptr);
      const PinQuery out = Query(bOutputNeeded, FALSE, 1, outTypes, nullptr, nullptr);
      std::vector<Match> matches;
      // This interface has no exact option, so wildcards in registered types count.
      const HRESULT hr = MatchingFilters(dwMerit, false, in, out, matches);
      if (FAILED(hr)) return hr;
      std::vector<RegFilterItem> items;
      for (Match& match : matches) {
        items.push_back({match.record.clsid, match.record.name});
      }
      *ppEnum = new (std::nothrow) RegFilterEnumerator(std::move(items), 0, IID_IEnumRegFilters);
      return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    });
  }

 private:
  // Exceptions must not cross a COM boundary, so the two that strings and vectors throw when they
  // cannot grow become E_OUTOFMEMORY. A different exception would end the process, because the
  // function is noexcept; work that can throw another kind needs its own catch.
  template <typename Fn>
  static HRESULT Guard(Fn&& fn) noexcept {
    try {
      return fn();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      return E_OUTOFMEMORY;
    }
  }

  // BOOL counts as set for every value but 0, so each is tested instead of being shifted into
  // place.
  static DWORD PinFlags(BOOL rendered, BOOL output, BOOL zero, BOOL many) {
    return (rendered ? REG_PINFLAG_B_RENDERER : 0) | (output ? REG_PINFLAG_B_OUTPUT : 0) |
           (zero ? REG_PINFLAG_B_ZERO : 0) | (many ? REG_PINFLAG_B_MANY : 0);
  }

  static HRESULT AddTypes(PinRecord& pin, UINT count, const REGPINTYPES* types) {
    if (count != 0 && types == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
      // A null pointer in the caller's structure is stored as GUID_NULL, the wildcard that
      // GuidMatches recognises.
      pin.types.emplace_back(types[i].clsMajorType != nullptr ? *types[i].clsMajorType : GUID_NULL,
                             types[i].clsMinorType != nullptr ? *types[i].clsMinorType : GUID_NULL);
    }
    return S_OK;
  }

  // Converts the version 1 pins, where the flags come as separate BOOL fields and the pin may have
  // a name. On failure the record is left half filled, and the caller drops it.
  static HRESULT AddPins1(FilterRecord& record, ULONG count, const REGFILTERPINS* pins) {
    if (count != 0 && pins == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      PinRecord pin;
      if (pins[i].strName != nullptr) pin.name = pins[i].strName;
      pin.flags = PinFlags(pins[i].bRendered, pins[i].bOutput, pins[i].bZero, pins[i].bMany);
      if (pins[i].clsConnectsToFilter != nullptr && *pins[i].clsConnectsToFilter != GUID_NULL) {
        pin.connectsToFilter = GuidText(*pins[i].clsConnectsToFilter);
      }
      if (pins[i].strConnectsToPin != nullptr) pin.connectsToPin = pins[i].strConnectsToPin;
      const HRESULT hr = AddTypes(pin, pins[i].nMediaTypes, pins[i].lpMediaType);
      if (FAILED(hr)) return hr;
      record.pins.push_back(std::move(pin));
    }
    return S_OK;
  }

  // Converts the version 2 pins, which bring ready flags, an instance count, a category and
  // mediums. They get no name, so RegisterPinType cannot pick one out by a name.
  static HRESULT AddPins2(FilterRecord& record, ULONG count, const REGFILTERPINS2* pins) {
    if (count != 0 && pins == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      PinRecord pin;
      pin.flags = pins[i].dwFlags;
      pin.instances = pins[i].cInstances;
      if (pins[i].clsPinCategory != nullptr) {
        pin.hasCategory = true;
        // Copied by value, since the caller's pointer need not last beyond the registration.
        pin.category = *pins[i].clsPinCategory;
      }
      HRESULT hr = AddTypes(pin, pins[i].nMediaTypes, pins[i].lpMediaType);
      if (FAILED(hr)) return hr;
      if (pins[i].nMediums != 0 && pins[i].lpMedium == nullptr) return E_POINTER;
      for (UINT m = 0; m < pins[i].nMediums; ++m) pin.mediums.push_back(pins[i].lpMedium[m]);
      record.pins.push_back(std::move(pin));
    }
    return S_OK;
  }

  static PinQuery Query(BOOL needed, BOOL render, DWORD count, const GUID* types, const REGPINMEDIUM* medium,
                        const CLSID* category) {
    PinQuery query;
    // Pair i sits at 2i and 2i + 1: with a count of 2, the pairs are elements 0 and 1, then 2 and
    // 3.
    for (DWORD i = 0; i < count; ++i) query.types.emplace_back(types[2 * i], types[2 * i + 1]);
    // A pair of wildcards asks for nothing.
    query.types.erase(std::remove_if(query.types.begin(), query.types.end(),
                                     [](const TypePair& t) { return t.first == GUID_NULL && t.second == GUID_NULL; }),
                      query.types.end());
    query.render = render != FALSE;
    query.medium = medium;
    query.category = category;
    // Must follow the removal of the wildcard pairs, or a request made of wildcards alone would
    // demand a pin. A real condition activates the side even when needed is FALSE.
    query.active = needed != FALSE || query.render || !query.types.empty() || medium != nullptr || category != nullptr;
    return query;
  }

  // Read, change and write back one entry of the default category.
  template <typename Fn>
  static HRESULT ChangeEntry(const CLSID& clsid, Fn&& change) {
    FilterRecord record;
    const std::wstring instance = GuidText(clsid);
    // A filter that was never registered fails here, so pins cannot be added ahead of their
    // filter.
    HRESULT hr = ReadEntry(CLSID_LegacyAmFilterCategory, instance, record);
    if (FAILED(hr)) return hr;
    hr = change(record);
    // A refused change returns before the write, leaving the stored entry untouched.
    if (FAILED(hr)) return hr;
    return WriteEntry(CLSID_LegacyAmFilterCategory, instance, record);
  }

  // Private, so the object can be neither deleted from outside nor placed on the stack. It need
  // not be virtual, as the class is final and Release deletes it by its own type.
  ~FilterMapper() = default;
  std::atomic<ULONG> m_cRef{1};
};

}  // namespace

namespace quorvel::platform {

// Class factory for both mapper identifiers, which lead to the same kind of object; riid decides
// which interface the caller receives.
HRESULT CreateFilterMapper(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_FilterMapper2 && rclsid != CLSID_FilterMapper) return CLASS_E_CLASSNOTAVAILABLE;
  // The mapper cannot become part of an outer object, because its interfaces answer with their own
  // reference count.
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  auto* mapper = new (std::nothrow) FilterMapper();
  if (mapper == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IFilterMapper2*>(mapper)->QueryInterface(riid, ppv);
  // Gives up the reference the object was created with. After a successful query the caller's
  // reference remains; after a failed one the count drops to 0 and the mapper is destroyed.
  static_cast<IFilterMapper2*>(mapper)->Release();
  return hr;
}

}  // namespace quorvel::platform
