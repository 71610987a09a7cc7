/*
 * Carries out the filter's part in a graph: it passes state changes to the connected pins, keeps
 * the clock and graph pointers, finds pins and registers the filter. Run goes through Pause when
 * the filter is stopped, so a pin sees Active before Run. The pins come from the derived class as
 * borrowed pointers, which the loops use without releasing them. State changes hold m_pLock while
 * they call the pins, and Run calls Pause with it held, so the lock has to be re-entrant.
 */
#include "baseclasses/base_filter.h"

#include <cwchar>
#include <new>

#include "baseclasses/base_pin.h"
#include "baseclasses/enum_pins.h"
#include "baseclasses/filter_setup.h"

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// The HRESULT pointer is accepted but not written, as this construction has no failure to report.
CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
      IsEqualIID(riid, IID_IPersist)) {
    // IMediaFilter and IPersist are bases of IBaseFilter, so one pointer answers for all three.
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hrResult = S_OK;
  // Stopping a stopped filter calls no pin and returns S_OK.
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pPin = GetPin(i);
      if (pPin == nullptr || !pPin->IsConnected()) continue;
      const HRESULT hr = pPin->Inactive();
      // Keeps the first failure; later ones do not replace it, and the loop still goes on to the
      // remaining pins.
      if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
    }
  }
  // The filter is stopped even when a pin reported a failure: every pin was asked to stop.
  m_State = State_Stopped;
  return hrResult;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // From the running state only m_State changes below, because the pins are active already and are
  // not called again.
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pPin = GetPin(i);
      if (pPin == nullptr || !pPin->IsConnected()) continue;
      const HRESULT hr = pPin->Active();
      if (FAILED(hr)) {
        // Undo the pins already started, so that a failed pause leaves the filter fully stopped.
        for (int j = 0; j < i; ++j) {
          // The pin that failed is not called. With three connected pins and a failure in the
          // third (i = 2), pins 0 and 1 get Inactive.
          CBasePin* pStarted = GetPin(j);
          if (pStarted != nullptr && pStarted->IsConnected()) pStarted->Inactive();
        }
        return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    // Success leaves m_State at State_Paused, which lets the block below go on to run the pins.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Stored before the pins start, so that StreamTime already counts from the new start. A filter
  // that is running takes the new time without its pins being called.
  m_tStart = tStart;
  if (m_State == State_Paused) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pPin = GetPin(i);
      if (pPin == nullptr || !pPin->IsConnected()) continue;
      const HRESULT hr = pPin->Run(tStart);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is ignored: the state is simply read once the lock is free.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *State = m_State.load();
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new reference is taken before the old one is dropped, so setting the same clock again
  // can't destroy it in between.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  auto* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
  if (pEnum == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pPin = GetPin(i);
    if (pPin == nullptr) continue;
    LPWSTR pinId = nullptr;
    // A pin that can't give its id is passed over, and the search goes on with the next.
    if (FAILED(pPin->QueryId(&pinId))) continue;
    const bool match = std::wcscmp(pinId, Id) == 0;
    CoTaskMemFree(pinId);
    if (match) {
      *ppPin = pPin;
      pPin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  pInfo->achName[0] = L'\0';
  if (m_pName != nullptr) {
    // A name of MAX_FILTER_NAME - 1 characters or more is cut there, and wcsncpy then writes no
    // terminator, hence the explicit one below.
    std::wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
    pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
  }
  pInfo->pGraph = m_pGraph;
  // The caller receives its own reference to the graph and has to release it, although the filter
  // itself holds none.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  WCHAR* pNewName = nullptr;
  if (pName != nullptr) {
    // The name is copied before a member changes, so running out of memory leaves the old graph,
    // sink and name in place.
    const size_t length = std::wcslen(pName) + 1;
    pNewName = new (std::nothrow) WCHAR[length];
    if (pNewName == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(pNewName, pName, length);
  }
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (m_pGraph != nullptr) {
    // Kept without a reference: the graph owns the filter, and a reference here would be a cycle.
    IMediaEventSink* pSink = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
        pSink != nullptr) {
      // The pointer outlives the Release below because the graph keeps its sink alive. Leaving the
      // graph (pGraph null) clears both pointers, so neither is used afterwards.
      m_pSink = pSink;
      pSink->Release();
    }
  }
  delete[] m_pName;
  m_pName = pNewName;
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo != nullptr) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

namespace {

HRESULT UpdateMapperEntry(const AMOVIESETUP_FILTER* pSetup, BOOL bRegister) {
  IFilterMapper2* pMapper = nullptr;
  // COM must already be initialised on the calling thread, otherwise this fails and the error goes
  // back to the caller.
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&pMapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(pSetup, pMapper, bRegister);
  pMapper->Release();
  return hr;
}

}  // namespace

// With setup data the filter registers itself with the filter mapper in the default category,
// replacing an older entry. The class keys are the module's business.
STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* pSetup = GetSetupData();
  // S_FALSE passes SUCCEEDED, so a filter without setup data does not count as a registration
  // error.
  if (pSetup == nullptr) return S_FALSE;
  return UpdateMapperEntry(pSetup, TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* pSetup = GetSetupData();
  if (pSetup == nullptr) return S_FALSE;
  return UpdateMapperEntry(pSetup, FALSE);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  CAutoLock lock(m_pLock);
  if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  const HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // In units of 100 ns: a clock at 15,000,000 and a start at 10,000,000 give 5,000,000, half a
  // second into the stream. Before the start time is reached the result is negative.
  rtStream = now - m_tStart;
  return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// Nothing in this class calls it, so a derived class has to do so whenever it adds or removes a
// pin.
void CBaseFilter::IncrementPinVersion() { ++m_PinVersion; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* pSink = m_pSink;
  // Also the case in a graph that offers no IMediaEventSink, since JoinFilterGraph then leaves the
  // pointer null.
  if (pSink == nullptr) return E_NOTIMPL;
  if (EventCode == EC_COMPLETE) {
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  }
  return pSink->Notify(EventCode, EventParam1, EventParam2);
}
