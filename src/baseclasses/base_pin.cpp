/*
 * Carries out both sides of a pin connection and answers queries about it. Connect passes through
 * AgreeMediaType and TryMediaTypes to AttemptConnection, which records the peer and the type here
 * and then calls the peer's ReceiveConnection; after success both pins hold a reference on each
 * other. Each failure path calls BreakConnect and clears the peer and the type, so the next
 * candidate type starts from an unconnected pin. Disconnecting works on this side only, so the
 * other pin has to be disconnected by a call of its own.
 */
#include "baseclasses/base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "baseclasses/base_filter.h"
#include "baseclasses/co_task_string.h"
#include "baseclasses/enum_media_types.h"

namespace {

// A type refusal by CheckMediaType, in the form a connecting caller sees it.
HRESULT AsTypeRefusal(HRESULT hr) {
  // S_FALSE is a success code, so passing it on would tell the caller that a refused type was
  // connected. An error such as E_OUTOFMEMORY is no verdict on the type and goes through
  // unchanged.
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

// Of two failures of connection attempts, the one worth reporting: a specific error beats a type
// refusal, which beats "no type to try".
HRESULT MoreSpecific(HRESULT hrSoFar, HRESULT hr) {
  // Starting from VFW_E_NO_ACCEPTABLE_TYPES, the failures VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY,
  // VFW_E_TYPE_NOT_ACCEPTED leave E_OUTOFMEMORY. Of two specific errors the later one wins.
  if (hr == VFW_E_NO_ACCEPTABLE_TYPES) return hrSoFar;
  if (hr == VFW_E_TYPE_NOT_ACCEPTED) {
    return hrSoFar == VFW_E_NO_ACCEPTABLE_TYPES ? hr : hrSoFar;
  }
  return hr;
}

}  // namespace

CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  if (pName != nullptr) {
    const size_t length = std::wcslen(pName) + 1;
    // When this fails m_pName stays null, a state the other methods accept: QueryPinInfo and
    // QueryId then report an empty name.
    m_pName = new (std::nothrow) WCHAR[length];
    if (m_pName != nullptr) {
      std::wmemcpy(m_pName, pName, length);
    } else if (phr != nullptr) {
      *phr = E_OUTOFMEMORY;
    }
  }
}

CBasePin::~CBasePin() {
  // The filter disconnects its pins before it goes; a connection left here is released, not leaked.
  if (m_Connected != nullptr) {
    m_Connected->Release();
    SetConnectedPin(nullptr);
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) {
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() { return m_pFilter->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // A null pmt stays null through the cast and means that the caller sets no restriction on the
  // type.
  return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  // The weakest failure is the start value, so it is the result only if neither pass yields a type
  // to try.
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  // The other pin's types first, then ours.
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* pEnum = nullptr;
    const HRESULT hrEnum = pass == 0 ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
    // A pin that can't enumerate its types costs only its own pass; the other pin's list may still
    // lead to a connection.
    if (FAILED(hrEnum) || pEnum == nullptr) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) return S_OK;
    hrFailure = MoreSpecific(hrFailure, hr);
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  // Besides going back to the first type, a reset lets a CEnumMediaTypes take over the pin's
  // current type version, without which Next could answer VFW_E_ENUM_OUT_OF_SYNC.
  if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pType = nullptr;
    ULONG fetched = 0;
    const HRESULT hrNext = pEnum->Next(1, &pType, &fetched);
    // The end of the list and an enumerator error both finish the pass with the failure gathered
    // so far.
    if (hrNext != S_OK || fetched != 1 || pType == nullptr) {
      // A type delivered along with a result other than S_OK still belongs to this method and has
      // to be freed.
      if (fetched == 1) DeleteMediaType(pType);
      return hrFailure;
    }
    HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
    const auto* pCandidate = static_cast<CMediaType*>(pType);
    // A candidate that doesn't fit the partial type counts as refused, so a list without any match
    // gives VFW_E_TYPE_NOT_ACCEPTED, not VFW_E_NO_ACCEPTABLE_TYPES.
    if (pmt == nullptr || pCandidate->MatchesPartial(pmt)) hr = AttemptConnection(pReceivePin, pCandidate);
    DeleteMediaType(pType);
    if (SUCCEEDED(hr)) return S_OK;
    hrFailure = MoreSpecific(hrFailure, hr);
  }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // BreakConnect follows even a failed CheckConnect, so that an override can drop whatever its
    // CheckConnect had already acquired.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    // The peer is recorded before the type is set, so SetMediaType and CompleteConnect overrides
    // can already reach it through GetConnected.
    pReceivePin->AddRef();
    SetConnectedPin(pReceivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return S_OK;
        // The peer has completed its side by now and holds a reference on this pin; only its own
        // Disconnect makes it let go.
        pReceivePin->Disconnect();
      }
    }
  } else {
    hr = AsTypeRefusal(hr);
  }
  // The result is ignored here: unlike in Disconnect, an override can't veto the undoing of a
  // failed attempt.
  BreakConnect();
  // After a refused type no peer was recorded yet, so there is nothing to release.
  if (m_Connected != nullptr) {
    IPin* pReleased = m_Connected;
    SetConnectedPin(nullptr);
    pReleased->Release();
  }
  m_mt.InitMediaType();
  return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  // When AttemptConnection of another pin makes this call, that pin's lock is already held, so
  // this one nests inside it.
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const auto* pType = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(pType);
  if (hr != S_OK) {
    BreakConnect();
    return AsTypeRefusal(hr);
  }
  pConnector->AddRef();
  SetConnectedPin(pConnector);
  hr = SetMediaType(pType);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Only this side is undone. The connecting pin sees the failure as the result of its call and
  // cleans up after itself.
  BreakConnect();
  SetConnectedPin(nullptr);
  pConnector->Release();
  m_mt.InitMediaType();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  IPin* pReleased = nullptr;
  {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (m_Connected == nullptr) return S_FALSE;
    const HRESULT hr = BreakConnect();
    // A failing BreakConnect leaves the peer, its reference and the type as they were, so the pin
    // still counts as connected.
    if (FAILED(hr)) return hr;
    pReleased = m_Connected;
    SetConnectedPin(nullptr);
    m_mt.InitMediaType();
  }
  // Outside the lock: the last reference may destroy the other filter, which takes its own lock then.
  pReleased->Release();
  return S_OK;
}

// Takes no lock and doesn't ask whether the filter is stopped, so the caller must hold m_pLock and
// may use it on an active filter.
HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == nullptr) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  IPin* pReleased = m_Connected;
  SetConnectedPin(nullptr);
  pReleased->Release();
  m_mt.InitMediaType();
  return S_OK;
}

IPin* CBasePin::ConnectedPeer() {
  CAutoLock lock(&m_PeerLock);
  // Disconnect has to pass SetConnectedPin, and so this lock, before it releases the peer. A
  // pointer read here therefore still has its reference when AddRef runs.
  if (m_Connected != nullptr) m_Connected->AddRef();
  return m_Connected;
}

void CBasePin::SetConnectedPin(IPin* pPin) {
  CAutoLock lock(&m_PeerLock);
  m_Connected = pPin;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  // The caller's pointer has already been set, so it is null when this error is returned.
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    // The caller's record may hold anything: overwrite it with an empty type, free nothing.
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = 1;
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller receives this reference and has to release pInfo->pFilter.
  if (m_pFilter != nullptr) m_pFilter->AddRef();
  pInfo->achName[0] = L'\0';
  if (m_pName != nullptr) {
    // wcsncpy writes no terminator when the name fills the space, hence the explicit one in the
    // last element; longer names are cut.
    std::wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
    pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
  }
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(m_pName, Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  // S_FALSE passes through as it is, and an error such as E_OUTOFMEMORY also reads as a plain no.
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  if (pEnum == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  // The query takes the first reference on the new enumerator, and that reference is the caller's.
  return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q) {
  // Loaded once, so the null test and the call use the same pointer even if SetSink runs in
  // between.
  IQualityControl* pSink = m_pQSink.load();
  if (pSink == nullptr) return E_NOTIMPL;
  return pSink->Notify(pSender, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  m_pQSink.store(piqc);
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION dir;
  const HRESULT hr = pPin->QueryDirection(&dir);
  // dir has no value until QueryDirection succeeds, so the result is tested before the comparison.
  if (FAILED(hr)) return hr;
  if (dir == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

// Overrides must cope with being called at any stage of an attempt, including before a peer is
// recorded or CompleteConnect has run.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
  // With no types of its own, the base class ends an enumeration at position 0; a derived class
  // that offers types overrides this.
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

// Enumerators created earlier hold the old number and answer VFW_E_ENUM_OUT_OF_SYNC until they are
// reset.
void CBasePin::IncrementTypeVersion() { ++m_TypeVersion; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }
