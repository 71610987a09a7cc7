/*
 * Walks through the media types of a pin by asking its GetMediaType for one position after
 * another. No list is stored: the state is a position and the pin's type version from the start or
 * the last Reset. Next and Skip compare that version first and refuse to go on once the pin's
 * types have changed.
 */
#include "baseclasses/enum_media_types.h"

#include <new>

#include "baseclasses/base_pin.h"
#include "baseclasses/media_type.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown(L"CEnumMediaTypes", nullptr),
      m_pPin(pPin),
      m_Position(pEnumMediaTypes != nullptr ? pEnumMediaTypes->m_Position : 0),
      m_Version(pEnumMediaTypes != nullptr ? pEnumMediaTypes->m_Version
                                           : pPin->GetMediaTypeVersion()) {
  // The reference is counted on the pin's filter, which keeps the pin alive as long as the
  // enumerator.
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumMediaTypes)) {
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
  if (ppMediaTypes == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cMediaTypes != 1) return E_INVALIDARG;
  // Cleared before the version check, so the count is 0 when that check fails.
  if (pcFetched != nullptr) *pcFetched = 0;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;

  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    AM_MEDIA_TYPE* pCopy = CreateMediaType(&type);
    if (pCopy == nullptr) {
      // The position is not used up, so a later Next can try it again. What was fetched so far is
      // handed out (the caller frees it); with nothing fetched the shortage is the result.
      if (pcFetched != nullptr) *pcFetched = fetched;
      return fetched == 0 ? E_OUTOFMEMORY : S_FALSE;
    }
    ++m_Position;
    ppMediaTypes[fetched++] = pCopy;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  // With three types, Next(2) yields two and S_OK; a second Next(2) yields the last one and
  // S_FALSE.
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  while (cMediaTypes > 0) {
    CMediaType type;
    // Skipping past the end leaves the position there: Skip(2) with one type left uses it up and
    // returns S_FALSE.
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
    --cMediaTypes;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  // Taking the current version makes an outdated enumerator usable again, now over the new types.
  m_Version = m_pPin->GetMediaTypeVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  auto* pEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (pEnum == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}
