// The enumerators of the filter mapper's lists: monikers (IFilterMapper2) and REGFILTER records
// (IFilterMapper), each over a fixed list taken when the enumerator was made.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/native/com/task_memory.h"
#include "platform/native/dshow/dshow_interfaces.h"
#include "platform/native/mapper/moniker.h"
#include "platform/native/mapper/ref_counted.h"

namespace quorvel::platform::mapper {

// Hands out a fixed list; the kinds below add Next and Clone.
template <typename Interface, typename Item>
class ListEnumerator : public RefCounted<Interface> {
 public:
  // The position must not exceed the number of items, since Skip subtracts it from the size
  // without a check. The IID is kept by reference and has to outlive the enumerator and its
  // clones, which the global IID constants do.
  ListEnumerator(std::vector<Item> items, std::size_t position, const IID& iid)
      : m_items(std::move(items)), m_position(position), m_iid(iid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return this->Answer(riid, ppv, {&IID_IUnknown, &m_iid}); }
  // Stops at the end of the list: with 5 items and position 3, Skip(4) moves by 2 to position 5
  // and returns S_FALSE. Skip(0) returns S_OK.
  STDMETHODIMP Skip(ULONG celt) override {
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
  const IID& m_iid;
};

// What is needed to build a moniker later; the moniker itself is made in Next.
struct MonikerItem {
  std::wstring displayName;
  CLSID clsid;
};

class MonikerEnumerator final : public ListEnumerator<IEnumMoniker, MonikerItem> {
 public:
  using ListEnumerator::ListEnumerator;
  STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    // The count may be left out when at most one item is asked for, because the return code then
    // tells whether it came.
    if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_items.size()) {
      const MonikerItem& item = m_items[m_position];
      IMoniker* moniker = NewMoniker(item);
      // The position moves after a successful creation, so the item that failed here is still next
      // in line.
      if (moniker == nullptr) break;
      rgelt[fetched++] = moniker;
      ++m_position;
    }
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    // A short result has two causes: items still left mean that creation failed, none left means
    // the end of the list. Asking for 5 with 3 left gives 3 and S_FALSE.
    if (fetched < celt && m_position < m_items.size()) return E_OUTOFMEMORY;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    // nothrow covers the allocation of the enumerator, but copying the list can still throw. The
    // clone has its own copy and starts at the current position, after which the two advance
    // separately.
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
      // Includes the terminator: a name of 4 characters takes 5 * sizeof(wchar_t) bytes.
      const std::size_t nameBytes = (item.name.size() + 1) * sizeof(wchar_t);
      auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(REGFILTER) + nameBytes));
      if (block == nullptr) break;
      auto* filter = reinterpret_cast<REGFILTER*>(block);
      filter->Clsid = item.clsid;
      // Name points into the same block, so it must not be freed by itself and is gone once the
      // REGFILTER is freed. The structure's size is a multiple of its pointer alignment, which
      // also suits wchar_t.
      filter->Name = reinterpret_cast<LPWSTR>(block + sizeof(REGFILTER));
      std::memcpy(filter->Name, item.name.c_str(), nameBytes);
      apRegFilter[fetched++] = filter;
      ++m_position;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    // Tells a failed allocation from the end of the list, as in MonikerEnumerator.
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
    // The pointer is null after either kind of failure, a refused allocation or an exception while
    // the list was copied.
    return *ppenum == nullptr ? E_OUTOFMEMORY : S_OK;
  }
};

}  // namespace quorvel::platform::mapper
