// Enumerators over a snapshot: IEnumPins and IEnumFilters over interface pointers, IEnumMediaTypes over
// media types. The snapshot is taken at creation, so a caller that changes the graph while enumerating
// sees the old list instead of a torn one.
#pragma once

#include <atomic>
#include <new>

#include "host/media_types.h"
#include "platform/windows_api.h"

namespace quorvel::host {

// TEnum is IEnumPins or IEnumFilters, TItem the interface it hands out.
template <class TEnum, class TItem>
class CInterfaceEnumerator final : public TEnum {
 public:
  // Creates an enumerator holding a reference on each of the cItems items, with one reference for the
  // caller; null when memory can't be had.
  static CInterfaceEnumerator* Create(TItem* const* ppItems, ULONG cItems, REFIID riid) {
    auto* p = new (std::nothrow) CInterfaceEnumerator(riid);
    if (p == nullptr) return nullptr;
    if (cItems > 0) {
      p->m_ppItems = new (std::nothrow) TItem*[cItems];
      if (p->m_ppItems == nullptr) {
        delete p;
        return nullptr;
      }
    }
    for (ULONG i = 0; i < cItems; ++i) {
      p->m_ppItems[i] = ppItems[i];
      p->m_ppItems[i]->AddRef();
    }
    p->m_cItems = cItems;
    return p;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, m_iid)) {
      *ppv = static_cast<TEnum*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG c = --m_cRef;
    if (c == 0) delete this;
    return c;
  }

  STDMETHODIMP Next(ULONG cWanted, TItem** ppOut, ULONG* pcFetched) override {
    if (ppOut == nullptr) return E_POINTER;
    if (pcFetched == nullptr && cWanted != 1) return E_INVALIDARG;
    ULONG cGot = 0;
    while (cGot < cWanted && m_iNext < m_cItems) {
      ppOut[cGot] = m_ppItems[m_iNext++];
      ppOut[cGot]->AddRef();
      ++cGot;
    }
    if (pcFetched != nullptr) *pcFetched = cGot;
    return cGot == cWanted ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cSkip) override {
    const ULONG cLeft = m_cItems - m_iNext;
    if (cSkip > cLeft) {
      m_iNext = m_cItems;
      return S_FALSE;
    }
    m_iNext += cSkip;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_iNext = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(TEnum** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    CInterfaceEnumerator* p = Create(m_ppItems, m_cItems, m_iid);
    if (p == nullptr) {
      *ppEnum = nullptr;
      return E_OUTOFMEMORY;
    }
    p->m_iNext = m_iNext;
    *ppEnum = p;
    return S_OK;
  }

 private:
  explicit CInterfaceEnumerator(REFIID riid) : m_iid(riid) {}
  ~CInterfaceEnumerator() {
    for (ULONG i = 0; i < m_cItems; ++i) m_ppItems[i]->Release();
    delete[] m_ppItems;
  }

  std::atomic<ULONG> m_cRef{1};
  IID m_iid;
  TItem** m_ppItems = nullptr;
  ULONG m_cItems = 0;
  ULONG m_iNext = 0;
};

using CPinEnumerator = CInterfaceEnumerator<IEnumPins, IPin>;
using CFilterEnumerator = CInterfaceEnumerator<IEnumFilters, IBaseFilter>;

// IEnumMediaTypes over copies of the given types; Next hands out CoTaskMemAlloc'ed copies.
class CMediaTypeEnumerator final : public IEnumMediaTypes {
 public:
  static CMediaTypeEnumerator* Create(const AM_MEDIA_TYPE* pTypes, ULONG cTypes);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cWanted, AM_MEDIA_TYPE** ppOut, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cSkip) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  CMediaTypeEnumerator() = default;
  ~CMediaTypeEnumerator();

  std::atomic<ULONG> m_cRef{1};
  AM_MEDIA_TYPE* m_pTypes = nullptr;
  ULONG m_cTypes = 0;
  ULONG m_iNext = 0;
};

}  // namespace quorvel::host
