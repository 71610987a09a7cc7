/*
 * Implements a renderer that keeps the streaming state, the connection and the counters, and can
 * slow or hold deliveries on request. Stop, Pause and Run change the state, and SetReceiveAnswer
 * condenses it into the one HRESULT with which the input pin answers a sample. The pin works
 * directly on the filter's fields, so both classes share m_mutex for bookkeeping and
 * m_observerMutex for the order of observer calls; where both are needed, m_observerMutex is taken
 * first. Completion events, allocator queries and forwarded seeking calls go out after m_mutex is
 * released, because the other side may call back into the sink.
 */
#include "host/sink_filter.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "host/com_enumerators.h"
#include "host/media_types.h"

namespace quorvel::host {

// {F1B69F71-C020-44A6-B30F-B312093F061C}
const CLSID CLSID_QuorvelHostSink = {0xF1B69F71, 0xC020, 0x44A6, {0xB3, 0x0F, 0xB3, 0x12, 0x09, 0x3F, 0x06, 0x1C}};

HRESULT CSinkFilter::Create(const SinkOptions& options, CSinkFilter** ppSink) {
  if (ppSink == nullptr) return E_POINTER;
  *ppSink = new (std::nothrow) CSinkFilter(options);
  return *ppSink == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The pacing bit is worked out once, from options that are const, and is never cleared; the other
// bits of m_fReceive come and go with AddObserver and HoldDelivery. The pin only stores the
// pointer to the filter, which is still being built here.
CSinkFilter::CSinkFilter(const SinkOptions& options)
    : m_options(options),
      m_pin(this),
      m_fReceive(options.dwReceiveDelayMicroseconds > 0 || options.nHoldSample > 0 || options.bHoldWhilePaused
                     ? kPacedByOptions
                     : 0) {}

// Reached through Release at a count of zero, so no lock is taken although ReleaseConnection
// otherwise needs m_mutex.
CSinkFilter::~CSinkFilter() {
  ReleaseConnection();
  for (ULONG i = 0; i < m_cProposed; ++i) FreeMediaTypeContents(&m_pProposed[i]);
  delete[] m_pProposed;
}

void CSinkFilter::AddObserver(CSinkObserver* pObserver) {
  // The vector is walked under this same lock when observers are called, so it can't grow in the
  // middle of such a walk.
  std::lock_guard lock(m_observerMutex);
  m_observers.push_back(pObserver);
  m_fReceive.fetch_or(kObserved, std::memory_order_release);
}

// Restarts the count, so HoldDelivery(2) lets the next delivery pass and holds the one after it.
// Zero disarms the single hold, and since m_bHoldDone is cleared too, SinkOptions::nHoldSample can
// take effect again. A delivery that is already waiting isn't woken by this.
void CSinkFilter::HoldDelivery(ULONGLONG nSample) {
  std::lock_guard lock(m_mutex);
  m_nHoldOnce = nSample;
  m_cDeliveries = 0;
  m_bHoldDone = false;
  if (nSample != 0) {
    m_fReceive.fetch_or(kHoldArmed, std::memory_order_release);
  } else {
    m_fReceive.fetch_and(~kHoldArmed, std::memory_order_release);
  }
}

// Needs a non-null pmt, which the pin's methods check first. No lock is held, so a custom accept
// function may be called from several threads at once.
bool CSinkFilter::Accepts(const AM_MEDIA_TYPE* pmt) const {
  return m_options.accept ? m_options.accept(*pmt) : IsAcceptedAudioType(pmt);
}

bool CSinkFilter::IsHoldingDelivery() const {
  std::lock_guard lock(m_mutex);
  return m_bHolding;
}

// Up to three waits in turn: the fixed delay, the wait for the end of a pause, then the numbered
// hold. Nothing is decided about the sample here; the caller asks TakeSample afterwards, which
// answers from the state as it is by then.
void CSinkFilter::PaceDelivery() {
  if (m_options.dwReceiveDelayMicroseconds > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(m_options.dwReceiveDelayMicroseconds));
  }
  if (m_options.bHoldWhilePaused) {
    std::unique_lock lock(m_mutex);
    m_cvHold.wait(lock, [this] { return m_state != State_Paused || m_bFlushing; });
  }
  // Only a hold counts the deliveries: without one there is nothing to look at under the lock.
  if (m_options.nHoldSample == 0 && (m_fReceive.load(std::memory_order_acquire) & kHoldArmed) == 0) return;
  std::unique_lock lock(m_mutex);
  ++m_cDeliveries;
  // An armed single hold goes before the option. With nHoldSample 3 and nothing armed, deliveries
  // 1 and 2 return below, delivery 3 waits, and m_bHoldDone lets the later ones through until the
  // sink is restarted from stopped or HoldDelivery is called.
  const ULONGLONG nHold = m_nHoldOnce != 0 ? m_nHoldOnce : m_options.nHoldSample;
  if (nHold == 0 || m_bHoldDone || m_cDeliveries < nHold) return;
  m_bHoldDone = true;
  m_nHoldOnce = 0;
  m_fReceive.fetch_and(~kHoldArmed, std::memory_order_release);
  m_bHolding = true;
  // The wait gives up m_mutex, so Stop and BeginFlush can change the state and wake it. A Run also
  // notifies, but doesn't satisfy this condition.
  m_cvHold.wait(lock, [this] { return m_bFlushing || m_state == State_Stopped; });
  m_bHolding = false;
}

// Builds the whole copy before it touches the current list, so that running out of memory leaves
// the old proposals in place. A count of zero clears the list.
HRESULT CSinkFilter::SetProposedTypes(const AM_MEDIA_TYPE* pTypes, ULONG cTypes) {
  AM_MEDIA_TYPE* pCopies = nullptr;
  if (cTypes > 0) {
    pCopies = new (std::nothrow) AM_MEDIA_TYPE[cTypes];
    if (pCopies == nullptr) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < cTypes; ++i) {
      if (FAILED(CopyMediaTypeTo(&pCopies[i], &pTypes[i]))) {
        // The entry that failed is freed as well, so this relies on CopyMediaTypeTo leaving it in
        // a state that can be freed; the entries after it were never filled and must not be
        // touched.
        for (ULONG j = 0; j <= i; ++j) FreeMediaTypeContents(&pCopies[j]);
        delete[] pCopies;
        return E_OUTOFMEMORY;
      }
    }
  }
  std::lock_guard lock(m_mutex);
  for (ULONG i = 0; i < m_cProposed; ++i) FreeMediaTypeContents(&m_pProposed[i]);
  delete[] m_pProposed;
  m_pProposed = pCopies;
  m_cProposed = cTypes;
  return S_OK;
}

// The flag isn't used up by a wait: later calls return true at once until a flush or a new start
// clears it. INFINITE has no special meaning here, it is simply 4294967295 ms, about 49.7 days.
bool CSinkFilter::WaitForEndOfStream(DWORD dwMilliseconds) {
  std::unique_lock lock(m_mutex);
  return m_cvEndOfStream.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                  [this] { return m_bEndOfStreamTold; });
}

SinkCounters CSinkFilter::Counters() const {
  std::lock_guard lock(m_mutex);
  SinkCounters counters = m_counters;
  // Example: ten accepted samples of which the last was empty give 10 - 1 = 9. Only the returned
  // copy carries this value.
  counters.cDataSamples = counters.cSamples - m_cSamplesWithoutData;
  return counters;
}

// Takes its own reference under the lock and asks the allocator outside it, so a disconnection
// meanwhile can't free the allocator during the call. Before NotifyAllocator and after a
// disconnection there is none to ask.
HRESULT CSinkFilter::GetAllocatorProperties(ALLOCATOR_PROPERTIES* pProps) const {
  if (pProps == nullptr) return E_POINTER;
  ComPtr<IMemAllocator> pAllocator;
  {
    std::lock_guard lock(m_mutex);
    pAllocator = m_pNotified;
  }
  return pAllocator ? pAllocator->GetProperties(pProps) : VFW_E_NO_ALLOCATOR;
}

bool CSinkFilter::UsesOfferedAllocator() const {
  std::lock_guard lock(m_mutex);
  // The null check comes first, since two null pointers would otherwise compare as equal.
  return m_pNotified && m_pNotified.Get() == m_pOffered.Get();
}

// Set the flags first, then call this. The order of the tests matters: Stop leaves m_bEndOfStream
// set, and a sample that comes after it must get VFW_E_WRONG_STATE, not the end-of-stream answer.
void CSinkFilter::SetReceiveAnswer() {
  m_hrReceive = m_state == State_Stopped ? VFW_E_WRONG_STATE
                : m_bFlushing            ? S_FALSE
                : m_bEndOfStream         ? VFW_E_SAMPLE_REJECTED_EOS
                                         : S_OK;
}

// The offered allocator stays, so the next connection is offered the same one. Clearing the type
// after freeing it lets this run again without freeing the format block twice.
void CSinkFilter::ReleaseConnection() {
  m_pConnected.Reset();
  m_pUpstreamSeeking.Reset();
  m_pNotified.Reset();
  FreeMediaTypeContents(&m_mtConnected);
  m_mtConnected = AM_MEDIA_TYPE{};
}

// Without an event sink nothing is posted or counted, and the observers get no OnComplete. The
// count goes up before the event is posted, so whoever reacts to the event already finds it in
// Counters().
void CSinkFilter::NotifyComplete() {
  IMediaEventSink* pSink = nullptr;
  {
    std::lock_guard lock(m_mutex);
    pSink = m_pEventSink;
    if (pSink != nullptr) ++m_counters.cCompletions;
  }
  if (pSink == nullptr) return;
  // The event carries the filter as an integer, so it is first converted to IBaseFilter, the
  // interface the receiver will read it as.
  pSink->Notify(EC_COMPLETE, static_cast<LONG_PTR>(S_OK), reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  for (CSinkObserver* pObserver : m_observers) pObserver->OnComplete();
}

// ---- IUnknown

STDMETHODIMP CSinkFilter::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // COM identity requires the same pointer for each IUnknown query. The class inherits IUnknown
  // through three bases, so one of them, IBaseFilter, is picked for it.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPersist) ||
      IsEqualGUID(riid, IID_IMediaFilter) || IsEqualGUID(riid, IID_IBaseFilter)) {
    *ppv = static_cast<IBaseFilter*>(this);
  } else if (IsEqualGUID(riid, IID_IMediaSeeking)) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else if (IsEqualGUID(riid, IID_IAMFilterMiscFlags)) {
    *ppv = static_cast<IAMFilterMiscFlags*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CSinkFilter::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CSinkFilter::Release() {
  // The result is kept in a local because the object may be gone after the delete.
  const ULONG c = --m_cRef;
  if (c == 0) delete this;
  return c;
}

STDMETHODIMP_(ULONG) CSinkFilter::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

// ---- IPersist, IMediaFilter

STDMETHODIMP CSinkFilter::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_QuorvelHostSink;
  return S_OK;
}

// Counters and the end-of-stream flags survive, so results can still be read after a stop. A
// completion waiting for Run is dropped. The state changes and held deliveries are woken before
// Decommit is called, which happens outside the lock.
STDMETHODIMP CSinkFilter::Stop() {
  ComPtr<IMemAllocator> pAllocator;
  {
    std::lock_guard lock(m_mutex);
    m_state = State_Stopped;
    m_bFlushing = false;
    m_bCompletePending = false;
    SetReceiveAnswer();
    m_cvHold.notify_all();
    pAllocator = m_pNotified;
  }
  // As every input pin does on stopping: a source blocked in GetBuffer is let go.
  if (pAllocator) pAllocator->Decommit();
  return S_OK;
}

STDMETHODIMP CSinkFilter::Pause() {
  std::lock_guard lock(m_mutex);
  // Only a start from stopped clears the records; pausing a running sink keeps them. An armed
  // m_nHoldOnce survives, and its count starts again from zero.
  if (m_state == State_Stopped) {
    m_bEndOfStream = false;
    m_bEndOfStreamTold = false;
    m_bFlushing = false;
    m_bCompletePending = false;
    m_counters = SinkCounters{};
    m_cSamplesWithoutData = 0;
    m_cDeliveries = 0;
    m_bHoldDone = false;
  }
  m_state = State_Paused;
  SetReceiveAnswer();
  return S_OK;
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME) {
  // In the observers' order, so that no flush comes between the decision and the completion.
  std::lock_guard order(m_observerMutex);
  bool bNotify = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_state == State_Stopped) {
      m_bEndOfStream = false;
      m_bEndOfStreamTold = false;
      m_counters = SinkCounters{};
      m_cSamplesWithoutData = 0;
      m_cDeliveries = 0;
      m_bHoldDone = false;
    }
    m_state = State_Running;
    SetReceiveAnswer();
    // Releases deliveries that wait for the end of a pause.
    m_cvHold.notify_all();
    // Read and cleared under one lock, so a second Run doesn't post the same completion again.
    bNotify = m_bCompletePending;
    m_bCompletePending = false;
  }
  if (bNotify) NotifyComplete();
  return S_OK;
}

// State changes finish within the call that makes them, so the time-out has nothing to wait for.
STDMETHODIMP CSinkFilter::GetState(DWORD, FILTER_STATE* pState) {
  if (pState == nullptr) return E_POINTER;
  std::lock_guard lock(m_mutex);
  *pState = m_state;
  return S_OK;
}

STDMETHODIMP CSinkFilter::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard lock(m_mutex);
  // The clock is kept to be handed back by GetSyncSource; no delivery is timed by it.
  m_pClock = ComPtr<IReferenceClock>::Share(pClock);
  return S_OK;
}

STDMETHODIMP CSinkFilter::GetSyncSource(IReferenceClock** ppClock) {
  if (ppClock == nullptr) return E_POINTER;
  std::lock_guard lock(m_mutex);
  *ppClock = ComPtr<IReferenceClock>(m_pClock).Detach();
  return S_OK;
}

// ---- IBaseFilter

STDMETHODIMP CSinkFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  IPin* pPin = &m_pin;
  *ppEnum = CPinEnumerator::Create(&pPin, 1, IID_IEnumPins);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CSinkFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr || Id == nullptr) return E_POINTER;
  // Must agree with the identifier that the pin's QueryId returns. The tests stop at the first
  // mismatch, so a shorter string isn't read past its end.
  if (Id[0] == L'I' && Id[1] == L'n' && Id[2] == 0) {
    *ppPin = &m_pin;
    m_pin.AddRef();
    return S_OK;
  }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CSinkFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  std::lock_guard lock(m_mutex);
  std::memcpy(pInfo->achName, m_wszName, sizeof m_wszName);
  pInfo->pGraph = m_pGraph;
  // The caller receives this reference and has to release it.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CSinkFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  IMediaEventSink* pEventSink = nullptr;
  if (pGraph != nullptr &&
      SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pEventSink)))) {
    pEventSink->Release();  // the graph outlives its filters' membership; a counted one would be a cycle
  }
  std::lock_guard lock(m_mutex);
  m_pGraph = pGraph;
  m_pEventSink = pEventSink;
  m_wszName[0] = 0;
  if (pGraph != nullptr && pName != nullptr) {
    size_t i = 0;
    // Leaves room for the terminator: with MAX_FILTER_NAME at 128, at most 127 characters are
    // kept.
    for (; i + 1 < MAX_FILTER_NAME && pName[i] != 0; ++i) m_wszName[i] = pName[i];
    m_wszName[i] = 0;
  }
  return S_OK;
}

STDMETHODIMP CSinkFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo == nullptr) return E_POINTER;
  *pVendorInfo = nullptr;
  return E_NOTIMPL;  // IBaseFilter's answer for a filter without vendor information
}

// ---- IMediaSeeking: every call goes to the connected output pin

ComPtr<IMediaSeeking> CSinkFilter::UpstreamSeeking(HRESULT* phr) {
  std::lock_guard lock(m_mutex);
  if (!m_pConnected) {
    *phr = VFW_E_NOT_CONNECTED;
    return {};
  }
  if (!m_pUpstreamSeeking) *phr = E_NOTIMPL;
  return m_pUpstreamSeeking;
}

STDMETHODIMP CSinkFilter::GetCapabilities(DWORD* pCapabilities) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
}
STDMETHODIMP CSinkFilter::CheckCapabilities(DWORD* pCapabilities) {
  return PassUpstream([&](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
}
STDMETHODIMP CSinkFilter::IsFormatSupported(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
}
STDMETHODIMP CSinkFilter::QueryPreferredFormat(GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
}
STDMETHODIMP CSinkFilter::GetTimeFormat(GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
}
STDMETHODIMP CSinkFilter::IsUsingTimeFormat(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
}
STDMETHODIMP CSinkFilter::SetTimeFormat(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
}
STDMETHODIMP CSinkFilter::GetDuration(LONGLONG* pDuration) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetDuration(pDuration); });
}
STDMETHODIMP CSinkFilter::GetStopPosition(LONGLONG* pStop) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
}
STDMETHODIMP CSinkFilter::GetCurrentPosition(LONGLONG* pCurrent) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
}
STDMETHODIMP CSinkFilter::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                            const GUID* pSourceFormat) {
  return PassUpstream(
      [&](IMediaSeeking* p) { return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat); });
}
// A source may flush while it handles this, which brings BeginFlush back to the input pin; holding
// m_mutex across the call could block that flush.
STDMETHODIMP CSinkFilter::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                       DWORD dwStopFlags) {
  return PassUpstream([&](IMediaSeeking* p) { return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}
STDMETHODIMP CSinkFilter::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
}
STDMETHODIMP CSinkFilter::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
}
// The sink doesn't note the rate here; its counters take it from the next NewSegment.
STDMETHODIMP CSinkFilter::SetRate(double dRate) {
  return PassUpstream([&](IMediaSeeking* p) { return p->SetRate(dRate); });
}
STDMETHODIMP CSinkFilter::GetRate(double* pdRate) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetRate(pdRate); });
}
STDMETHODIMP CSinkFilter::GetPreroll(LONGLONG* pllPreroll) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
}


}  // namespace quorvel::host
