/*
 * Turns filter records into registry trees and back, and stores, reads and deletes them below
 * CLSID\{category}\Instance in HKEY_CLASSES_ROOT. On the way out EntryTree builds the tree in
 * memory, with PinTree for the pins, and WriteEntry hands it over in one call; on the way in
 * ReadEntry fetches a tree and ParseEntry checks it while filling a record. The value names and
 * nesting therefore stand in two places, the builders and ParseEntry, and have to change together.
 * Nothing is cached between calls. Categories are found the same way, as instances listed below
 * CLSID_ActiveMovieCategories.
 */
#include "platform/native/mapper/entries.h"

#include <algorithm>
#include <cwchar>

#include "platform/native/com/com_activation.h"

namespace quorvel::platform::mapper {

// The text is 38 characters with its braces, and CHARS_IN_GUID leaves room for the terminator too.
// It serves both as value data and as a key name, and CLSIDFromString reads it back.
std::wstring GuidText(const GUID& guid) {
  wchar_t text[CHARS_IN_GUID];
  StringFromGUID2(guid, text, CHARS_IN_GUID);
  return text;
}

// Folds ASCII A to Z alone, independent of the locale: "Input" equals "INPUT", while an accented
// capital differs from its small letter. Registry value and key names ignore case, so the lookups
// below and the pin names of the filter mapper go through here.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::wstring InstancesPath(const GUID& category) { return L"CLSID\\" + GuidText(category) + L"\\Instance"; }

// Pads to four digits, so 3 gives "0003" and 12 gives "0012"; up to 9999 the names sort as text in
// the same order as the numbers.
std::wstring IndexName(std::size_t index) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%04zu", index);
  return text;
}

RegistryValue StringValue(const wchar_t* name, const std::wstring& text) {
  RegistryValue value{name, REG_SZ, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The terminator belongs to REG_SZ data, hence the extra character: "abc" is stored as 4 *
  // sizeof(wchar_t) bytes.
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  return value;
}

RegistryValue DwordValue(const wchar_t* name, DWORD number) {
  RegistryValue value{name, REG_DWORD, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(&number);
  value.data.assign(bytes, bytes + sizeof number);
  return value;
}

// The result points into the tree, so it lasts as long as the tree is neither changed nor
// destroyed. The same holds for FindKey.
const RegistryValue* Find(const RegistryTree& tree, const wchar_t* name) {
  for (const RegistryValue& value : tree.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

const RegistryTree* FindKey(const RegistryTree& tree, const wchar_t* name) {
  for (const RegistryTree& key : tree.subkeys) {
    if (SameName(key.name, name)) return &key;
  }
  return nullptr;
}

bool ReadString(const RegistryTree& tree, const wchar_t* name, std::wstring& out) {
  const RegistryValue* value = Find(tree, name);
  if (value == nullptr || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return false;
  // The length comes from the byte count, since stored text may lack its terminator; a trailing
  // partial character is dropped by the division.
  out.assign(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / sizeof(wchar_t));
  // Cuts at the first null, which removes the stored terminator: "abc" arrives as four characters
  // and leaves as three. Without this the string would compare unequal to the one that was
  // written.
  out.resize(std::wcslen(out.c_str()));
  return true;
}

bool ReadDword(const RegistryTree& tree, const wchar_t* name, DWORD& out) {
  const RegistryValue* value = Find(tree, name);
  // Type and size are both checked before the copy, and a mismatch leaves out untouched.
  // ParseEntry relies on that to keep the zero defaults of optional numbers.
  if (value == nullptr || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return false;
  std::memcpy(&out, value->data.data(), sizeof out);
  return true;
}

bool ReadGuid(const RegistryTree& tree, const wchar_t* name, GUID& out) {
  std::wstring text;
  return ReadString(tree, name, text) && SUCCEEDED(CLSIDFromString(text.c_str(), &out));
}

// Flags and Instances are written even when zero, as ParseEntry refuses a pin without Flags. Empty
// texts, an unset category and empty lists leave no value or key behind, and reading their absence
// gives the same empty fields again.
RegistryTree PinTree(const PinRecord& pin, std::size_t index) {
  RegistryTree tree{IndexName(index), {}, {}};
  if (!pin.name.empty()) tree.values.push_back(StringValue(L"Name", pin.name));
  tree.values.push_back(DwordValue(L"Flags", pin.flags));
  tree.values.push_back(DwordValue(L"Instances", pin.instances));
  if (pin.hasCategory) tree.values.push_back(StringValue(L"Category", GuidText(pin.category)));
  if (!pin.connectsToFilter.empty()) tree.values.push_back(StringValue(L"ConnectsToFilter", pin.connectsToFilter));
  if (!pin.connectsToPin.empty()) tree.values.push_back(StringValue(L"ConnectsToPin", pin.connectsToPin));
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

RegistryTree EntryTree(const FilterRecord& record) {
  RegistryTree tree{L"", {}, {}};
  tree.values.push_back(StringValue(L"FriendlyName", record.name));
  tree.values.push_back(StringValue(L"CLSID", GuidText(record.clsid)));
  tree.values.push_back(DwordValue(L"Merit", record.merit));
  // The Pins key is written for a filter without pins too. Pin keys are named by position, so a
  // pin's key name changes when one before it is removed.
  RegistryTree pins{L"Pins", {}, {}};
  for (std::size_t i = 0; i < record.pins.size(); ++i) pins.subkeys.push_back(PinTree(record.pins[i], i));
  tree.subkeys.push_back(std::move(pins));
  return tree;
}

// False for an entry that lacks what every entry has (a damaged or foreign one), which is then skipped.
bool ParseEntry(const RegistryTree& tree, FilterRecord& record) {
  // These three values are required. On failure the record may already be partly filled, so it
  // must not be used after a false result.
  if (!ReadString(tree, L"FriendlyName", record.name) || !ReadGuid(tree, L"CLSID", record.clsid) ||
      !ReadDword(tree, L"Merit", record.merit)) {
    return false;
  }
  // Pins are appended below, so a record that is reused must start empty.
  record.pins.clear();
  const RegistryTree* pins = FindKey(tree, L"Pins");
  if (pins == nullptr) return true;
  for (const RegistryTree& pinTree : pins->subkeys) {
    PinRecord pin;
    // The results of the optional reads are ignored on purpose: a pin without a name or connection
    // keeps empty strings, and one without Instances keeps 0.
    ReadString(pinTree, L"Name", pin.name);
    if (!ReadDword(pinTree, L"Flags", pin.flags)) return false;
    ReadDword(pinTree, L"Instances", pin.instances);
    pin.hasCategory = ReadGuid(pinTree, L"Category", pin.category);
    ReadString(pinTree, L"ConnectsToFilter", pin.connectsToFilter);
    ReadString(pinTree, L"ConnectsToPin", pin.connectsToPin);
    if (const RegistryTree* types = FindKey(pinTree, L"Types")) {
      for (const RegistryTree& type : types->subkeys) {
        TypePair pair{};
        // One unreadable type rejects the whole entry instead of yielding a pin with fewer types
        // than were registered.
        if (!ReadGuid(type, L"Major", pair.first) || !ReadGuid(type, L"Minor", pair.second)) return false;
        pin.types.push_back(pair);
      }
    }
    if (const RegistryTree* mediums = FindKey(pinTree, L"Mediums")) {
      for (const RegistryTree& mediumTree : mediums->subkeys) {
        REGPINMEDIUM medium{};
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

HRESULT WriteEntry(const GUID& category, const std::wstring& instance, const FilterRecord& record) {
  // The full tree is passed each time, so a change to one pin means reading the record, altering
  // it and writing it all back. HRESULT_FROM_WIN32 maps ERROR_SUCCESS to S_OK.
  const LSTATUS status =
      RegistryReplaceTree(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str(), EntryTree(record));
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT ReadEntry(const GUID& category, const std::wstring& instance, FilterRecord& record) {
  RegistryTree tree;
  const LSTATUS status =
      RegistryReadTree(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str(), tree);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // A key that was read but does not parse gets its own error, so the caller can tell a damaged
  // entry from an absent one.
  return ParseEntry(tree, record) ? S_OK : HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT);
}

HRESULT DeleteEntry(const GUID& category, const std::wstring& instance) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, (InstancesPath(category) + L"\\" + instance).c_str());
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A read of the store that found nothing there is an empty answer; any other failure (a damaged or
// unreadable store) is the caller's to report, never an empty list.
HRESULT ReadListed(const std::wstring& path, RegistryTree& tree) {
  const LSTATUS status = RegistryReadTree(HKEY_CLASSES_ROOT, path.c_str(), tree);
  // Resets the tree so that the empty answer holds nothing from before the call.
  if (status == ERROR_FILE_NOT_FOUND) tree = RegistryTree{};
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The default category and those made with CreateCategory.
HRESULT Categories(std::vector<GUID>& categories) {
  // Assigning drops whatever the caller had in the vector and puts the default category first,
  // where it stays even if the read below fails.
  categories = {CLSID_LegacyAmFilterCategory};
  RegistryTree listed;
  const HRESULT hr = ReadListed(InstancesPath(CLSID_ActiveMovieCategories), listed);
  if (FAILED(hr)) return hr;
  for (const RegistryTree& key : listed.subkeys) {
    GUID category{};
    // The category is taken from the key name, not from its CLSID value. Names that are no GUID
    // are passed over, and the search keeps the default category from appearing twice when it is
    // also listed in the registry.
    if (SUCCEEDED(CLSIDFromString(key.name.c_str(), &category)) &&
        std::find(categories.begin(), categories.end(), category) == categories.end()) {
      categories.push_back(category);
    }
  }
  return S_OK;
}

}  // namespace quorvel::platform::mapper
