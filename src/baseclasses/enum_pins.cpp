/*
 * Walks a filter's pins by index for callers of IEnumPins. Next and Skip take the filter's lock,
 * compare the stored pin version with the filter's current one, and only then move m_Position.
 * Reset adopts the current version and starts again at 0, while Clone copies the position and
 * version as they stand.
 */
#include "baseclasses/enum_pins.h"

#include <new>

#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

// A copy takes the version along with the position, so a clone of an out-of-sync enumerator is out
// of sync too.
CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CUnknown(L"CEnumPins", nullptr),
      m_pFilter(pFilter),
      m_Position(pEnumPins != nullptr ? pEnumPins->m_Position : 0),
      m_Version(pEnumPins != nullptr ? pEnumPins->m_Version : pFilter->GetPinVersion()) {
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumPins)) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  // Without pcFetched the caller couldn't learn of a partial result, so only single-pin requests
  // may omit it.
  if (pcFetched == nullptr && cPins != 1) return E_INVALIDARG;
  if (pcFetched != nullptr) *pcFetched = 0;
  CAutoLock lock(m_pFilter->m_pLock);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  const int count = m_pFilter->GetPinCount();
  while (fetched < cPins && m_Position < count) {
    CBasePin* pPin = m_pFilter->GetPin(m_Position++);
    // An index without a pin is passed over and doesn't count as fetched.
    if (pPin == nullptr) continue;
    ppPins[fetched] = pPin;
    pPin->AddRef();
    ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  CAutoLock lock(m_pFilter->m_pLock);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // With 5 pins and position 3, left is 2: Skip(4) stops at 5 and answers S_FALSE.
  const ULONG left = static_cast<ULONG>(m_pFilter->GetPinCount() - m_Position);
  if (cPins > left) {
    m_Position += static_cast<int>(left);
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  CAutoLock lock(m_pFilter->m_pLock);
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CAutoLock lock(m_pFilter->m_pLock);
  auto* pEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (pEnum == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}
