// The filter mapper object: IFilterMapper2 and IFilterMapper over the entries in the registry store
// (entries), their matching (matching) and the monikers and enumerators it
// hands out.
#include "platform/native/mapper/filter_mapper.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/native/com/com_activation.h"
#include "platform/native/com/task_memory.h"
#include "platform/native/dshow/dshow_interfaces.h"
#include "platform/native/mapper/entries.h"
#include "platform/native/mapper/enumerators.h"
#include "platform/native/mapper/matching.h"
#include "platform/native/mapper/moniker.h"
#include "platform/native/registry/registry.h"

namespace {

using namespace quorvel::platform::mapper;

HRESULT FromStatus(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// Serves both interfaces from one object with one reference count. It holds no registrations
// itself: the methods read and write the registry through the entry functions, so separate mapper
// objects see the same filters. Both interfaces have a RegisterFilter, UnregisterFilter and
// EnumMatchingFilters, told apart by their parameters.
class FilterMapper final : public IFilterMapper2, public IFilterMapper {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is reachable through both bases, so one of them has to be chosen, and always the
    // same one: COM compares IUnknown pointers to decide whether two interfaces belong to one
    // object.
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
    // The count is kept in a local because the member is gone after the delete. The atomic
    // decrement lets just one caller see zero.
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

  // IFilterMapper2
  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
    // The category is stored in the form of a filter entry without pins, below
    // CLSID_ActiveMovieCategories and named by its GUID, which is where Categories looks for it.
    // Its filters live under the category's own key, a different path. A missing description
    // becomes an empty name.
    return Guard([&] {
      const RegistryTree tree{L"",
                              {StringValue(L"FriendlyName", Description != nullptr ? Description : L""),
                               StringValue(L"CLSID", GuidText(clsidCategory)), DwordValue(L"Merit", dwCategoryMerit)},
                              {}};
      const std::wstring path = InstancesPath(CLSID_ActiveMovieCategories) + L"\\" + GuidText(clsidCategory);
      return FromStatus(RegistryReplaceTree(HKEY_CLASSES_ROOT, path.c_str(), tree));
    });
  }
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
    return Guard([&] {
      // The defaults match those of RegisterFilter, so the same category, instance and filter
      // arguments lead to the entry that was registered with them.
      return DeleteEntry(pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                         szInstance != nullptr ? std::wstring(szInstance) : GuidText(Filter));
    });
  }
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override {
    if (Name == nullptr || prf2 == nullptr) return E_POINTER;
    // Writing through a moniker the caller brings is not supported; asking for one back is.
    if (ppMoniker != nullptr && *ppMoniker != nullptr) return E_NOTIMPL;
    // The version decides which member of the structure's union is valid: 1 means rgPins, 2 means
    // rgPins2. Any other value would leave the pin data unreadable.
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
    return Guard([&] {
      FilterRecord record;
      record.clsid = clsidFilter;
      record.name = Name;
      record.merit = prf2->dwMerit;
      // The pins are copied into the record before anything is written, so a bad pin array fails
      // the call with the registry untouched.
      const HRESULT hr = prf2->dwVersion == 1 ? AddPins1(record, prf2->cPins, prf2->rgPins)
                                              : AddPins2(record, prf2->cPins2, prf2->rgPins2);
      if (FAILED(hr)) return hr;
      const GUID category = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
      // Without an instance name the filter's GUID text is used. The methods of IFilterMapper look
      // entries up by that name in the default category, so they do not find a filter registered
      // under another instance name or category.
      const std::wstring instance = szInstance != nullptr ? std::wstring(szInstance) : GuidText(clsidFilter);
      const HRESULT written = WriteEntry(category, instance, record);
      // A caller that passes no moniker pointer is done here. Otherwise the moniker gets a display
      // name of the form @device:sw:{category}\instance, the same form that EnumMatchingFilters
      // builds.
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
    // A count without an array is refused here, as Query reads the array without checking the
    // pointer.
    if ((cInputTypes != 0 && pInputTypes == nullptr) || (cOutputTypes != 0 && pOutputTypes == nullptr)) {
      return E_POINTER;
    }
    return Guard([&] {
      // Rendering is a property of the input side, so bRender goes into this query and the output
      // query gets FALSE.
      const PinQuery in = Query(bInputNeeded, bRender, cInputTypes, pInputTypes, pMedIn, pPinCategoryIn);
      const PinQuery out = Query(bOutputNeeded, FALSE, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut);
      std::vector<Match> matches;
      const HRESULT hr = MatchingFilters(dwMerit, bExactMatch != FALSE, in, out, matches);
      if (FAILED(hr)) return hr;
      // The matches are reduced to display name and class identifier, in the order they came. The
      // enumerator then works on this fixed list and does not see later registrations. No match
      // still gives S_OK, with an empty enumerator.
      std::vector<MonikerItem> items;
      for (Match& match : matches) {
        items.push_back({L"@device:sw:" + GuidText(match.category) + L"\\" + match.instance, match.record.clsid});
      }
      *ppEnum = new (std::nothrow) MonikerEnumerator(std::move(items), 0, IID_IEnumMoniker);
      return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    });
  }

  // IFilterMapper: the same entries, in the default category under the filter's class identifier.
  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
    if (Name == nullptr) return E_POINTER;
    // Writes an entry without pins, to which RegisterPin and then RegisterPinType add. The order
    // matters, because those two change an existing entry and fail if it cannot be read.
    return Guard([&] {
      FilterRecord record;
      record.clsid = clsid;
      record.name = Name;
      record.merit = dwMerit;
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
      // GUID_NULL stands for no particular filter and is stored as no value at all.
      if (ConnectsToFilter != GUID_NULL) pin.connectsToFilter = GuidText(ConnectsToFilter);
      if (ConnectsToPin != nullptr) pin.connectsToPin = ConnectsToPin;
      return ChangeEntry(Filter, [&](FilterRecord& record) {
        for (PinRecord& existing : record.pins) {
          if (SameName(existing.name, pin.name)) {
            // A pin of the same name, ignoring case, is replaced as a whole. The new one has no
            // types yet, so types registered for the old pin are gone and RegisterPinType has to
            // follow. The move is harmless to the loop because the lambda returns at once.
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
            // Adds the pair to the first pin of that name without looking for an equal one, so
            // registering the same pair twice stores it twice.
            pin.types.emplace_back(clsMajorType, clsSubType);
            return S_OK;
          }
        }
        // The failure makes ChangeEntry return before its write, so an unknown pin name leaves the
        // entry as it was.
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
            // Erasing invalidates the iterator, hence the immediate return. The pins behind it
            // move up: with three pins, removing the second stores the third under "0001" instead
            // of "0002".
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
      // Major type first, then subtype, the layout Query expects for one pair. If both are
      // GUID_NULL, Query drops the pair, so the caller sets no condition on the type.
      const GUID inTypes[2] = {clsInMaj, clsInSub};
      const GUID outTypes[2] = {clsOutMaj, clsOutSub};
      const PinQuery in = Query(bInputNeeded, bRender, 1, inTypes, nullptr, nullptr);
      const PinQuery out = Query(bOutputNeeded, FALSE, 1, outTypes, nullptr, nullptr);
      std::vector<Match> matches;
      // This interface has no parameter for exact matching, mediums or pin categories, so they are
      // passed as false and null.
      const HRESULT hr = MatchingFilters(dwMerit, false, in, out, matches);
      if (FAILED(hr)) return hr;
      std::vector<RegFilterItem> items;
      for (Match& match : matches) {
        // REGFILTER has room for the class identifier and the name, so nothing else of the match
        // is kept.
        items.push_back({match.record.clsid, match.record.name});
      }
      *ppEnum = new (std::nothrow) RegFilterEnumerator(std::move(items), 0, IID_IEnumRegFilters);
      return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    });
  }

 private:
  // Runs the body of a COM method and turns the exceptions of strings and vectors into
  // E_OUTOFMEMORY, since none may cross a COM boundary. Any other exception type would end the
  // process because of noexcept, so code that can throw one needs its own handler here.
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

  // Packs the four booleans of the older structures into the flag word that version 2 pins bring
  // ready-made: an output pin that allows many instances gets REG_PINFLAG_B_OUTPUT |
  // REG_PINFLAG_B_MANY.
  static DWORD PinFlags(BOOL rendered, BOOL output, BOOL zero, BOOL many) {
    return (rendered ? REG_PINFLAG_B_RENDERER : 0) | (output ? REG_PINFLAG_B_OUTPUT : 0) |
           (zero ? REG_PINFLAG_B_ZERO : 0) | (many ? REG_PINFLAG_B_MANY : 0);
  }

  static HRESULT AddTypes(PinRecord& pin, UINT count, const REGPINTYPES* types) {
    if (count != 0 && types == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
      // A type pointer that is null becomes GUID_NULL, the wildcard, so a pair always has two
      // GUIDs to store. The values are copied, and the caller's arrays are not needed afterwards.
      pin.types.emplace_back(types[i].clsMajorType != nullptr ? *types[i].clsMajorType : GUID_NULL,
                             types[i].clsMinorType != nullptr ? *types[i].clsMinorType : GUID_NULL);
    }
    return S_OK;
  }

  static HRESULT AddPins1(FilterRecord& record, ULONG count, const REGFILTERPINS* pins) {
    if (count != 0 && pins == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      PinRecord pin;
      if (pins[i].strName != nullptr) pin.name = pins[i].strName;
      pin.flags = PinFlags(pins[i].bRendered, pins[i].bOutput, pins[i].bZero, pins[i].bMany);
      // A null pointer and a pointer to GUID_NULL both mean no connection, as in RegisterPin.
      if (pins[i].clsConnectsToFilter != nullptr && *pins[i].clsConnectsToFilter != GUID_NULL) {
        pin.connectsToFilter = GuidText(*pins[i].clsConnectsToFilter);
      }
      if (pins[i].strConnectsToPin != nullptr) pin.connectsToPin = pins[i].strConnectsToPin;
      const HRESULT hr = AddTypes(pin, pins[i].nMediaTypes, pins[i].lpMediaType);
      // Pins added so far stay in the record; the caller drops it on failure, before any write.
      if (FAILED(hr)) return hr;
      record.pins.push_back(std::move(pin));
    }
    return S_OK;
  }

  static HRESULT AddPins2(FilterRecord& record, ULONG count, const REGFILTERPINS2* pins) {
    if (count != 0 && pins == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      PinRecord pin;
      // Version 2 pins carry their flags in final form, so they are taken unchanged. They have no
      // name, and the empty pin.name makes PinTree leave out the Name value.
      pin.flags = pins[i].dwFlags;
      pin.instances = pins[i].cInstances;
      if (pins[i].clsPinCategory != nullptr) {
        // The flag records that a category was given, so even a category of GUID_NULL is written.
        pin.hasCategory = true;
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
    // The array holds count pairs, not count GUIDs: with a count of 2, elements 0 and 1 form the
    // first pair and 2 and 3 the second. The caller must supply twice count elements.
    for (DWORD i = 0; i < count; ++i) query.types.emplace_back(types[2 * i], types[2 * i + 1]);
    // A pair of wildcards asks for nothing.
    query.types.erase(std::remove_if(query.types.begin(), query.types.end(),
                                     [](const TypePair& t) { return t.first == GUID_NULL && t.second == GUID_NULL; }),
                      query.types.end());
    query.render = render != FALSE;
    query.medium = medium;
    query.category = category;
    // Computed after the wildcard pairs are gone, so a call that passes nothing but GUID_NULL
    // types and sets no other condition leaves this side inactive. A needed pin alone is enough to
    // make it active.
    query.active = needed != FALSE || query.render || !query.types.empty() || medium != nullptr || category != nullptr;
    return query;
  }

  // Read, change and write back one entry of the default category.
  template <typename Fn>
  static HRESULT ChangeEntry(const CLSID& clsid, Fn&& change) {
    FilterRecord record;
    const std::wstring instance = GuidText(clsid);
    HRESULT hr = ReadEntry(CLSID_LegacyAmFilterCategory, instance, record);
    if (FAILED(hr)) return hr;
    // The change works on the record in memory, and its failure code goes to the caller with
    // nothing written. On success the whole entry is written back, including the parts that did
    // not change.
    hr = change(record);
    if (FAILED(hr)) return hr;
    return WriteEntry(CLSID_LegacyAmFilterCategory, instance, record);
  }

  // Private, so the object cannot be put on the stack or deleted from outside; Release destroys
  // it.
  ~FilterMapper() = default;
  // Starts at 1 for the creator, which CreateFilterMapper gives back.
  std::atomic<ULONG> m_cRef{1};
};

}  // namespace

namespace quorvel::platform {

HRESULT CreateFilterMapper(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Both class identifiers lead to the same kind of object, which answers for either interface.
  if (rclsid != CLSID_FilterMapper2 && rclsid != CLSID_FilterMapper) return CLASS_E_CLASSNOTAVAILABLE;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  auto* mapper = new (std::nothrow) FilterMapper();
  if (mapper == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IFilterMapper2*>(mapper)->QueryInterface(riid, ppv);
  // Drops the creation reference. After a successful QueryInterface the count goes from 2 to 1 and
  // the caller owns the object; after a failed one it goes from 1 to 0 and the object is deleted,
  // so no separate cleanup is needed.
  static_cast<IFilterMapper2*>(mapper)->Release();
  return hr;
}

}  // namespace quorvel::platform
