/*
 * Ends the chain of interface lookups that derived classes pass down, and keeps the atomic count
 * whose fall to zero deletes the object.
 */
#include "baseclasses/unknown.h"

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_NonDelegating(this),
      m_pUnknown(pUnk != nullptr ? pUnk : static_cast<LPUNKNOWN>(&m_NonDelegating)) {}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Handing out m_pUnknown here would send an aggregating outer object back to itself, leaving it
  // no way to reach this object's own count.
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(&m_NonDelegating, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  // fetch_sub returns the old value, so 1 gives 0, and just one of several racing threads sees it.
  const LONG count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) {
    // A reference held during destruction keeps a stray AddRef/Release pair in a destructor from
    // deleting the object a second time.
    m_cRef.store(1);
    delete this;
    return 0;
  }
  // The local is returned because another thread may already have deleted the object.
  return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
