/*
 * Drives a set of filters as one unit. Filters are added and their pins connected while the graph
 * is stopped; Pause, Run and Stop then ask the pins afresh who feeds whom and walk the filters in
 * that order. Filters answer through Notify, whose event list WaitForCompletion searches from the
 * start of the current run. m_mutex guards members, events and state and is let go before a filter
 * is told to change state, join or leave. m_stateChange spans a whole change of state and is taken
 * before m_mutex.
 */
#include "host/host_graph.h"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <new>

#include "host/com_enumerators.h"
#include "host/com_ptr.h"
#include "host/media_types.h"
#include "host/pin_connection.h"

namespace quorvel::host {

namespace {

// Cuts a name that doesn't fit, leaving room for the terminator; a null pName gives an empty name.
void CopyName(WCHAR (&wszTo)[MAX_FILTER_NAME], LPCWSTR pName) {
  size_t i = 0;
  for (; pName != nullptr && i + 1 < MAX_FILTER_NAME && pName[i] != 0; ++i) wszTo[i] = pName[i];
  wszTo[i] = 0;
}

bool SameName(const WCHAR* a, LPCWSTR b) {
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (a[i] != b[i]) return false;
  }
  // True only when both names ended together: "ab" against "abc" stops at index 2 and compares 0
  // with 'c'. Case counts.
  return a[i] == b[i];
}

// The filters that the output pins of pFilter feed, with a reference each.
// A filter whose pins can't be listed (no memory for the enumerator) has unknown peers: that is a
// failure, not "feeds nothing", or it would be started before the filters it feeds.
HRESULT FiltersFedBy(IBaseFilter* pFilter, std::vector<ComPtr<IBaseFilter>>* pFed) {
  ComPtr<IEnumPins> pEnum;
  const HRESULT hr = pFilter->EnumPins(pEnum.Put());
  if (FAILED(hr) || !pEnum) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IPin> pPin;
  // One pin is asked for at a time, so the count may be null. Put releases the previous pin before
  // each call.
  while (pEnum->Next(1, pPin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    ComPtr<IPin> pPeer;
    if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
        SUCCEEDED(pPin->ConnectedTo(pPeer.Put())) && pPeer) {
      PIN_INFO info = {};
      // QueryPinInfo returns the filter with a reference, which the new ComPtr takes over. A
      // filter fed through two pins is listed twice, which does no harm to a caller that only
      // looks for its presence.
      if (SUCCEEDED(pPeer->QueryPinInfo(&info)) && info.pFilter != nullptr) pFed->emplace_back(info.pFilter);
    }
  }
  return S_OK;
}

// COM promises a stable pointer only for IUnknown, so two interface pointers are compared through
// it. Share adds the reference that the temporary ComPtr then releases. Two null pointers don't
// count as the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  const ComPtr<IUnknown> pa = ComPtr<IUnknown>::Share(a).As<IUnknown>(IID_IUnknown);
  const ComPtr<IUnknown> pb = ComPtr<IUnknown>::Share(b).As<IUnknown>(IID_IUnknown);
  return pa && pa.Get() == pb.Get();
}

}  // namespace

HRESULT CHostGraph::Create(CHostGraph** ppGraph) {
  if (ppGraph == nullptr) return E_POINTER;
  *ppGraph = new (std::nothrow) CHostGraph();
  return *ppGraph == nullptr ? E_OUTOFMEMORY : S_OK;
}

CHostGraph::~CHostGraph() {
  // Done while the mutexes and the event list still exist, since a filter may post events as it
  // stops.
  Stop();
  // Connected pins hold each other's filters: break the connections, or the filters never go.
  for (Member& m : m_members) DisconnectFilter(m.pFilter.Get());
  // A filter keeps its graph pointer uncounted, so one that outlives the graph through somebody
  // else's reference must be told to drop it.
  for (Member& m : m_members) m.pFilter->JoinFilterGraph(nullptr, nullptr);
}

// Works on a snapshot, so no lock is held while the pins are queried. With source, decoder and
// renderer added in that order, the rounds pick the renderer, then the decoder, then the source.
// After a failure the list still holds every filter, which Stop relies on; only the order is in
// doubt.
std::vector<ComPtr<IBaseFilter>> CHostGraph::FiltersDownstreamFirst(HRESULT* phr) {
  *phr = S_OK;
  std::vector<ComPtr<IBaseFilter>> left;
  {
    std::lock_guard lock(m_mutex);
    for (const Member& m : m_members) left.push_back(m.pFilter);
  }
  // Repeatedly take a filter that feeds none of the filters still left: it lies downstream of them.
  std::vector<ComPtr<IBaseFilter>> ordered;
  while (!left.empty()) {
    // Stays 0 when each filter left feeds another one left, as in a loop; taking the first then
    // still shortens the list and ends the outer loop.
    size_t iPick = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      bool bFeedsLeft = false;
      std::vector<ComPtr<IBaseFilter>> fed;
      const HRESULT hrFed = FiltersFedBy(left[i].Get(), &fed);
      if (FAILED(hrFed)) *phr = hrFed;
      for (const ComPtr<IBaseFilter>& pFed : fed) {
        for (size_t j = 0; j < left.size(); ++j) {
          if (j != i && SameObject(pFed.Get(), left[j].Get())) bFeedsLeft = true;
        }
      }
      if (!bFeedsLeft) {
        iPick = i;
        break;
      }
    }
    ordered.push_back(std::move(left[iPick]));
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(iPick));
  }
  return ordered;
}

HRESULT CHostGraph::Pause() {
  std::lock_guard change(m_stateChange);
  {
    std::lock_guard lock(m_mutex);
    // Set before any filter is paused, so events posted during start-up belong to the new run.
    // With 5 old events the search starts at index 5. Pausing a running graph leaves the index
    // alone.
    if (m_state == State_Stopped) m_iRunEvents = m_events.size();
  }
  HRESULT hr = S_OK;
  // If the order is unknown, hr has already failed here and no filter is paused. After a failure
  // midway m_state keeps its old value although some filters are paused; Stop doesn't look at
  // m_state, so it reaches them too.
  for (const ComPtr<IBaseFilter>& pFilter : FiltersDownstreamFirst(&hr)) {
    if (SUCCEEDED(hr)) {
      const HRESULT hrFilter = pFilter->Pause();
      // S_FALSE, a pause still waiting for its first sample, passes as success and isn't reported
      // to the caller.
      if (FAILED(hrFilter)) hr = hrFilter;
    }
  }
  std::lock_guard lock(m_mutex);
  if (SUCCEEDED(hr)) m_state = State_Paused;
  return hr;
}

HRESULT CHostGraph::Run() {
  std::lock_guard change(m_stateChange);
  if (State() == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = S_OK;
  for (const ComPtr<IBaseFilter>& pFilter : FiltersDownstreamFirst(&hr)) {
    if (SUCCEEDED(hr)) {
      // The start time is 0 because there is no clock to measure it against.
      const HRESULT hrFilter = pFilter->Run(0);
      if (FAILED(hrFilter)) hr = hrFilter;
    }
  }
  std::lock_guard lock(m_mutex);
  if (SUCCEEDED(hr)) m_state = State_Running;
  return hr;
}

HRESULT CHostGraph::Stop() {
  std::lock_guard change(m_stateChange);
  // Stopping in whatever order is at hand still stops every filter.
  HRESULT hrOrder = S_OK;
  HRESULT hr = S_OK;
  for (const ComPtr<IBaseFilter>& pFilter : FiltersDownstreamFirst(&hrOrder)) {
    const HRESULT hrFilter = pFilter->Stop();
    if (FAILED(hrFilter) && SUCCEEDED(hr)) hr = hrFilter;
  }
  std::lock_guard lock(m_mutex);
  // Set even when a filter failed to stop; the first such failure is in hr.
  m_state = State_Stopped;
  return hr;
}

FILTER_STATE CHostGraph::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

// The condition is tested before the first wait, so an event already posted returns at once and a
// time of 0 merely polls. Events aren't consumed: a second call finds the same one. INFINITE has
// no special meaning here and amounts to about 49.7 days.
bool CHostGraph::WaitForCompletion(DWORD dwMilliseconds, LONG* plCode) {
  std::unique_lock lock(m_mutex);
  LONG lFound = 0;
  const bool bFound = m_cvEvent.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [&] {
    for (size_t i = m_iRunEvents; i < m_events.size(); ++i) {
      const LONG c = m_events[i].lCode;
      if (c == EC_COMPLETE || c == EC_ERRORABORT || c == EC_USERABORT) {
        lFound = c;
        return true;
      }
    }
    return false;
  });
  if (bFound && plCode != nullptr) *plCode = lFound;
  return bFound;
}

std::vector<GraphEvent> CHostGraph::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

HRESULT CHostGraph::GetSeeking(IMediaSeeking** ppSeeking) {
  if (ppSeeking == nullptr) return E_POINTER;
  *ppSeeking = nullptr;
  HRESULT hrOrder = S_OK;
  // A doubtful order is accepted here: any filter with the interface will do.
  for (const ComPtr<IBaseFilter>& pFilter : FiltersDownstreamFirst(&hrOrder)) {
    ComPtr<IMediaSeeking> pSeeking = pFilter.As<IMediaSeeking>(IID_IMediaSeeking);
    if (pSeeking) {
      *ppSeeking = pSeeking.Detach();
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// ---- IUnknown

STDMETHODIMP CHostGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IUnknown is answered through the IFilterGraph base each time, which keeps the object's
  // identity the same for every query.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterGraph)) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (IsEqualGUID(riid, IID_IMediaEventSink)) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CHostGraph::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CHostGraph::Release() {
  const ULONG c = --m_cRef;
  if (c == 0) delete this;
  return c;
}

// ---- IFilterGraph

bool CHostGraph::Contains(IBaseFilter* pFilter) const {
  // Compares the pointers as they are, so a filter must be named by the IBaseFilter pointer it was
  // added with. PinInGraph compares identities instead.
  for (const Member& m : m_members) {
    if (m.pFilter.Get() == pFilter) return true;
  }
  return false;
}

STDMETHODIMP CHostGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  Member m = {ComPtr<IBaseFilter>::Share(pFilter), {}};
  HRESULT hrName = S_OK;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (Contains(pFilter)) return VFW_E_DUPLICATE_NAME;
    CopyName(m.wszName, pName);
    // An empty name counts as taken. If a second "src" is the first clash, it becomes "Filter 1"
    // and the result is VFW_S_DUPLICATE_NAME; a filter added without a name gets S_OK. The
    // comparison uses the name after cutting.
    bool bTaken = m.wszName[0] == 0;
    for (const Member& other : m_members) bTaken = bTaken || SameName(other.wszName, m.wszName);
    if (bTaken) {
      // As a graph manager does: a missing or taken name gets a made-up one, and the caller is told.
      hrName = pName != nullptr && pName[0] != 0 ? VFW_S_DUPLICATE_NAME : S_OK;
      std::swprintf(m.wszName, MAX_FILTER_NAME, L"Filter %lu", static_cast<unsigned long>(++m_cNamesMade));
    }
    m_members.push_back(m);
  }
  // Called without m_mutex, which isn't recursive: the filter may call back into the graph, and by
  // now it is a member that can be found.
  const HRESULT hr = pFilter->JoinFilterGraph(this, m.wszName);
  if (FAILED(hr)) {
    Forget(pFilter);
    return hr;
  }
  return hrName;
}

STDMETHODIMP CHostGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  {
    std::lock_guard lock(m_mutex);
    if (!Contains(pFilter)) return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  DisconnectFilter(pFilter);
  pFilter->JoinFilterGraph(nullptr, nullptr);
  // Comes last, as it may release the final reference; pFilter must not be used after it.
  Forget(pFilter);
  return S_OK;
}

void CHostGraph::Forget(IBaseFilter* pFilter) {
  ComPtr<IBaseFilter> pGone;  // released after the lock: the last reference may take the filter down
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (m_members[i].pFilter.Get() == pFilter) {
      pGone = std::move(m_members[i].pFilter);
      m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

STDMETHODIMP CHostGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  // Plain pointers are enough: the lock keeps the members in place until the enumerator has taken
  // its own references.
  std::vector<IBaseFilter*> filters;
  {
    std::lock_guard lock(m_mutex);
    for (const Member& m : m_members) filters.push_back(m.pFilter.Get());
    *ppEnum = CFilterEnumerator::Create(filters.data(), static_cast<ULONG>(filters.size()), IID_IEnumFilters);
  }
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CHostGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
  std::lock_guard lock(m_mutex);
  for (const Member& m : m_members) {
    // The temporary copy adds a reference and Detach passes it to the caller; the member keeps its
    // own.
    if (SameName(m.wszName, pName)) {
      *ppFilter = ComPtr<IBaseFilter>(m.pFilter).Detach();
      return S_OK;
    }
  }
  *ppFilter = nullptr;
  return VFW_E_NOT_FOUND;
}

bool CHostGraph::PinInGraph(IPin* pPin) {
  PIN_INFO info = {};
  if (FAILED(pPin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
  // Takes over the reference that QueryPinInfo added, so it is released on each return.
  const ComPtr<IBaseFilter> pOwner(info.pFilter);
  std::lock_guard lock(m_mutex);
  for (const Member& m : m_members) {
    if (SameObject(m.pFilter.Get(), pOwner.Get())) return true;
  }
  return false;
}

STDMETHODIMP CHostGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  return ConnectPins(ppinOut, ppinIn, pmt);
}

STDMETHODIMP CHostGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> pPeer;
  if (FAILED(ppin->ConnectedTo(pPeer.Put())) || !pPeer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir = PINDIR_INPUT;
  ppin->QueryDirection(&dir);
  IPin* pOut = dir == PINDIR_OUTPUT ? ppin : pPeer.Get();
  IPin* pIn = dir == PINDIR_OUTPUT ? pPeer.Get() : ppin;
  AM_MEDIA_TYPE mt = {};
  // Read before disconnecting, since a pin has no connection type afterwards. If ConnectPins then
  // fails, the old connection isn't restored.
  HRESULT hr = pOut->ConnectionMediaType(&mt);
  if (SUCCEEDED(hr)) {
    pIn->Disconnect();
    pOut->Disconnect();
    hr = ConnectPins(pOut, pIn, &mt);
  }
  FreeMediaTypeContents(&mt);
  return hr;
}

STDMETHODIMP CHostGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Breaks this pin's side only; the peer needs a call of its own.
  return ppin->Disconnect();
}

STDMETHODIMP CHostGraph::SetDefaultSyncSource() {
  // This graph has no clock: every filter runs free.
  HRESULT hrOrder = S_OK;  // any order serves
  HRESULT hr = S_OK;
  for (const ComPtr<IBaseFilter>& pFilter : FiltersDownstreamFirst(&hrOrder)) {
    const HRESULT hrFilter = pFilter->SetSyncSource(nullptr);
    if (FAILED(hrFilter) && SUCCEEDED(hr)) hr = hrFilter;
  }
  return hr;
}

// ---- IMediaEventSink

STDMETHODIMP CHostGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Runs on whichever thread posts the event. It must not take m_stateChange, or a filter thread
  // could block while Stop waits for it.
  std::lock_guard lock(m_mutex);
  m_events.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
  m_cvEvent.notify_all();
  return S_OK;
}

}  // namespace quorvel::host
