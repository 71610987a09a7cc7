/*
 * Enumerates media types from an array of its own copies, filled once in Create. Next copies each
 * type again for the caller, while Skip and Reset move only the position. A clone gets its own
 * array and starts at the same position, after which the two advance independently.
 */
#include "host/com_enumerators.h"

namespace quorvel::host {

CMediaTypeEnumerator* CMediaTypeEnumerator::Create(const AM_MEDIA_TYPE* pTypes, ULONG cTypes) {
  auto* p = new (std::nothrow) CMediaTypeEnumerator();
  if (p == nullptr) return nullptr;
  if (cTypes > 0) {
    p->m_pTypes = new (std::nothrow) AM_MEDIA_TYPE[cTypes];
    if (p->m_pTypes == nullptr) {
      delete p;
      return nullptr;
    }
  }
  for (ULONG i = 0; i < cTypes; ++i) {
    if (FAILED(CopyMediaTypeTo(&p->m_pTypes[i], &pTypes[i]))) {
      FreeMediaTypeContents(&p->m_pTypes[i]);
      // The destructor frees the first m_cTypes entries, so the count covers just the finished
      // copies: a failure at i = 2 leaves it entries 0 and 1.
      p->m_cTypes = i;
      delete p;
      return nullptr;
    }
  }
  p->m_cTypes = cTypes;
  return p;
}

CMediaTypeEnumerator::~CMediaTypeEnumerator() {
  for (ULONG i = 0; i < m_cTypes; ++i) FreeMediaTypeContents(&m_pTypes[i]);
  delete[] m_pTypes;
}

STDMETHODIMP CMediaTypeEnumerator::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEnumMediaTypes)) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaTypeEnumerator::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CMediaTypeEnumerator::Release() {
  const ULONG c = --m_cRef;
  if (c == 0) delete this;
  return c;
}

STDMETHODIMP CMediaTypeEnumerator::Next(ULONG cWanted, AM_MEDIA_TYPE** ppOut, ULONG* pcFetched) {
  if (ppOut == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cWanted != 1) return E_INVALIDARG;
  ULONG cGot = 0;
  while (cGot < cWanted && m_iNext < m_cTypes) {
    AM_MEDIA_TYPE* pmt = CreateMediaTypeCopy(&m_pTypes[m_iNext]);
    if (pmt == nullptr) {
      for (ULONG i = 0; i < cGot; ++i) {
        DeleteMediaTypeCopy(ppOut[i]);
        ppOut[i] = nullptr;
      }
      // A failed call hands out nothing and moves nothing: starting at 1 and failing on the third
      // copy, the position has reached 3 and goes back by 2.
      m_iNext -= cGot;
      if (pcFetched != nullptr) *pcFetched = 0;
      return E_OUTOFMEMORY;
    }
    ppOut[cGot++] = pmt;
    ++m_iNext;
  }
  if (pcFetched != nullptr) *pcFetched = cGot;
  return cGot == cWanted ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTypeEnumerator::Skip(ULONG cSkip) {
  // m_iNext never passes m_cTypes, so this can't wrap, whereas adding a huge cSkip to the position
  // first could.
  const ULONG cLeft = m_cTypes - m_iNext;
  if (cSkip > cLeft) {
    m_iNext = m_cTypes;
    return S_FALSE;
  }
  m_iNext += cSkip;
  return S_OK;
}

STDMETHODIMP CMediaTypeEnumerator::Reset() {
  m_iNext = 0;
  return S_OK;
}

STDMETHODIMP CMediaTypeEnumerator::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CMediaTypeEnumerator* p = Create(m_pTypes, m_cTypes);
  if (p == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  p->m_iNext = m_iNext;
  *ppEnum = p;
  return S_OK;
}

}  // namespace quorvel::host
