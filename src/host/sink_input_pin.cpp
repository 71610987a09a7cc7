/*
 * Implements the sink's input pin: it negotiates the connection and the allocator, then takes
 * samples, segments, flushes and the end of the stream from the source. It has no state of its own
 * beyond a pointer to the filter, whose fields it changes under the filter's locks. Samples take a
 * short path that only counts them, or a longer one when they must be paced, held or shown to
 * observers; both end in TakeSample. Stream events change the state under m_mutex and then call
 * the observers with only m_observerMutex held, which keeps those calls in the order the sink took
 * them.
 */
#include "host/sink_input_pin.h"

#include <cstring>

#include "host/capped_allocator.h"
#include "host/com_enumerators.h"
#include "host/media_types.h"
#include "host/sink_filter.h"
#include "platform/memory_allocator.h"

namespace quorvel::host {

namespace {
// FindPin in the filter compares against the same two letters, so the two must change together.
constexpr WCHAR kPinId[] = L"In";
constexpr WCHAR kPinName[] = L"Input";
}  // namespace

// The pin is a member of the filter, so the pointer isn't counted; a counted one would keep the
// filter alive for ever.
CSinkInputPin::CSinkInputPin(CSinkFilter* pFilter) : m_pFilter(pFilter) {}
CSinkInputPin::~CSinkInputPin() = default;

STDMETHODIMP CSinkInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
    *ppv = static_cast<IPin*>(this);
  } else if (IsEqualGUID(riid, IID_IMemInputPin)) {
    *ppv = static_cast<IMemInputPin*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Pin and filter share one count: a reference to the pin keeps the whole filter alive.
STDMETHODIMP_(ULONG) CSinkInputPin::AddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CSinkInputPin::Release() { return m_pFilter->Release(); }

// ---- IPin

STDMETHODIMP CSinkInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
  return E_UNEXPECTED;  // an input pin never starts a connection
}

// Checks under the lock, talks to the other pin without it, then locks again to store the result.
// The connector's methods are foreign code and may call back, so they aren't called with m_mutex
// held.
STDMETHODIMP CSinkInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  {
    std::lock_guard lock(m_pFilter->m_mutex);
    if (m_pFilter->m_pConnected) return VFW_E_ALREADY_CONNECTED;
    if (m_pFilter->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  // Starts as the wrong direction, so a connector that reports success without writing a value is
  // refused.
  PIN_DIRECTION dir = PINDIR_INPUT;
  if (FAILED(pConnector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (!m_pFilter->Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;

  AM_MEDIA_TYPE mt = {};
  if (FAILED(CopyMediaTypeTo(&mt, pmt))) {
    FreeMediaTypeContents(&mt);
    return E_OUTOFMEMORY;
  }
  ComPtr<IPin> pPeer = ComPtr<IPin>::Share(pConnector);
  // Asked for once per connection. A connector without IMediaSeeking leaves this null, and the
  // filter's seeking calls then answer E_NOTIMPL.
  ComPtr<IMediaSeeking> pSeeking = pPeer.As<IMediaSeeking>(IID_IMediaSeeking);
  std::lock_guard lock(m_pFilter->m_mutex);
  if (m_pFilter->m_pConnected) {  // another thread connected meanwhile
    FreeMediaTypeContents(&mt);
    return VFW_E_ALREADY_CONNECTED;
  }
  m_pFilter->m_pConnected = std::move(pPeer);
  m_pFilter->m_pUpstreamSeeking = std::move(pSeeking);
  // A plain struct copy that hands over the format block: from here m_mtConnected owns it, so mt
  // must not be freed on this path.
  m_pFilter->m_mtConnected = mt;
  return S_OK;
}

// Undoes this end only; the output pin has to be disconnected by its own call.
STDMETHODIMP CSinkInputPin::Disconnect() {
  std::lock_guard lock(m_pFilter->m_mutex);
  if (m_pFilter->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!m_pFilter->m_pConnected) return S_FALSE;
  m_pFilter->ReleaseConnection();
  return S_OK;
}

STDMETHODIMP CSinkInputPin::ConnectedTo(IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  std::lock_guard lock(m_pFilter->m_mutex);
  *ppPin = ComPtr<IPin>(m_pFilter->m_pConnected).Detach();
  return *ppPin == nullptr ? VFW_E_NOT_CONNECTED : S_OK;
}

// On success the caller owns the copy and frees its contents. Without a connection the struct is
// cleared, so there is nothing in it to free.
STDMETHODIMP CSinkInputPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  std::lock_guard lock(m_pFilter->m_mutex);
  if (!m_pFilter->m_pConnected) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaTypeTo(pmt, &m_pFilter->m_mtConnected);
}

STDMETHODIMP CSinkInputPin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  m_pFilter->AddRef();
  pInfo->dir = PINDIR_INPUT;
  std::memcpy(pInfo->achName, kPinName, sizeof kPinName);
  return S_OK;
}

STDMETHODIMP CSinkInputPin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = PINDIR_INPUT;
  return S_OK;
}

STDMETHODIMP CSinkInputPin::QueryId(LPWSTR* pId) {
  if (pId == nullptr) return E_POINTER;
  *pId = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinId));
  if (*pId == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*pId, kPinId, sizeof kPinId);
  return S_OK;
}

STDMETHODIMP CSinkInputPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_pFilter->Accepts(pmt) ? S_OK : S_FALSE;
}

STDMETHODIMP CSinkInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  // Held while the enumerator is created, because SetProposedTypes replaces and frees the array
  // under the same lock. Without proposals the enumerator is made with a count of zero, which
  // isn't an error.
  std::lock_guard lock(m_pFilter->m_mutex);
  *ppEnum = CMediaTypeEnumerator::Create(m_pFilter->m_pProposed, m_pFilter->m_cProposed);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CSinkInputPin::QueryInternalConnections(IPin**, ULONG*) {
  return E_NOTIMPL;  // a renderer: no pin of ours carries the data on
}

// Every call is counted and shown to the observers, even one that comes while stopped or flushing,
// but only one taken while streaming marks the end. The order lock is held throughout, so no flush
// or Run can slip in between the decision, the observers and the completion.
STDMETHODIMP CSinkInputPin::EndOfStream() {
  std::lock_guard order(m_pFilter->m_observerMutex);
  bool bNotify = false;
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(m_pFilter->m_mutex);
    ++m_pFilter->m_counters.cEndOfStream;
    if (m_pFilter->m_state == State_Stopped) {
      hr = VFW_E_WRONG_STATE;
    } else if (!m_pFilter->m_bFlushing) {
      m_pFilter->m_bEndOfStream = true;
      m_pFilter->SetReceiveAnswer();
      // A renderer signals completion once it runs; a paused one keeps it for Run.
      if (m_pFilter->m_state == State_Running) {
        bNotify = true;
      } else {
        m_pFilter->m_bCompletePending = true;
      }
    }
  }
  for (CSinkObserver* pObserver : m_pFilter->m_observers) pObserver->OnEndOfStream();
  if (bNotify) m_pFilter->NotifyComplete();
  {
    // A waiter wakes once the observers have the end and its completion as well: a waiter may end the
    // lives of its observers as soon as it wakes.
    std::lock_guard lock(m_pFilter->m_mutex);
    // Read again because a stop and restart need only m_mutex and may have cleared the flag while
    // the observers ran.
    if (m_pFilter->m_bEndOfStream) {
      m_pFilter->m_bEndOfStreamTold = true;
      m_pFilter->m_cvEndOfStream.notify_all();
    }
  }
  return hr;
}

// A held delivery waits without the order lock, so this call can get through to wake it. The
// answer is updated before the wake-up, under the same lock, so a delivery that resumes during the
// flush is refused with S_FALSE. Dropping the pending completion keeps an end from before a seek
// from being posted at the next Run.
STDMETHODIMP CSinkInputPin::BeginFlush() {
  std::lock_guard order(m_pFilter->m_observerMutex);
  {
    std::lock_guard lock(m_pFilter->m_mutex);
    m_pFilter->m_bFlushing = true;
    m_pFilter->m_bEndOfStream = false;
    m_pFilter->m_bEndOfStreamTold = false;
    m_pFilter->m_bCompletePending = false;
    m_pFilter->SetReceiveAnswer();
    m_pFilter->m_cvHold.notify_all();
  }
  for (CSinkObserver* pObserver : m_pFilter->m_observers) pObserver->OnBeginFlush();
  return S_OK;
}

// Samples are taken again from here. The counters aren't reset, so they add up across a seek.
STDMETHODIMP CSinkInputPin::EndFlush() {
  std::lock_guard order(m_pFilter->m_observerMutex);
  {
    std::lock_guard lock(m_pFilter->m_mutex);
    m_pFilter->m_bFlushing = false;
    m_pFilter->m_bEndOfStream = false;
    m_pFilter->m_bEndOfStreamTold = false;
    m_pFilter->SetReceiveAnswer();
  }
  for (CSinkObserver* pObserver : m_pFilter->m_observers) pObserver->OnEndFlush();
  return S_OK;
}

STDMETHODIMP CSinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  std::lock_guard order(m_pFilter->m_observerMutex);
  {
    // Only the latest segment's values are kept, while cSegments counts them all since the last
    // start.
    std::lock_guard lock(m_pFilter->m_mutex);
    SinkCounters& counters = m_pFilter->m_counters;
    ++counters.cSegments;
    counters.rtSegmentStart = tStart;
    counters.rtSegmentStop = tStop;
    counters.dSegmentRate = dRate;
  }
  for (CSinkObserver* pObserver : m_pFilter->m_observers) pObserver->OnNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// ---- IMemInputPin

STDMETHODIMP CSinkInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  if (!m_pFilter->m_options.bOfferAllocator) return VFW_E_NO_ALLOCATOR;
  std::lock_guard lock(m_pFilter->m_mutex);
  if (!m_pFilter->m_pOffered) {
    ComPtr<IMemAllocator> pMemory;
    // Our own allocator rather than the system's CLSID_MemoryAllocator, whose GetBuffer and sample release
    // may each be a call into the system: a host's samples need no kernel object while nobody waits.
    const HRESULT hr = platform::CreateMemoryAllocator(nullptr, IID_IMemAllocator, pMemory.PutVoid());
    if (FAILED(hr)) return hr;
    // With a limit set, the wrapper takes the place of the plain allocator, so the source is only
    // ever offered the limited one.
    if (m_pFilter->m_options.cbMaxBuffer > 0) {
      pMemory = ComPtr<IMemAllocator>(CCappedAllocator::Create(pMemory.Get(), m_pFilter->m_options.cbMaxBuffer));
      if (!pMemory) return E_OUTOFMEMORY;
    }
    m_pFilter->m_pOffered = std::move(pMemory);
  }
  *ppAllocator = ComPtr<IMemAllocator>(m_pFilter->m_pOffered).Detach();
  return S_OK;
}

// Any allocator is accepted, offered or not. The read-only flag is ignored, since the sink itself
// doesn't write into samples. Stop decommits what is stored here.
STDMETHODIMP CSinkInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
  if (pAllocator == nullptr) return E_POINTER;
  std::lock_guard lock(m_pFilter->m_mutex);
  m_pFilter->m_pNotified = ComPtr<IMemAllocator>::Share(pAllocator);
  return S_OK;
}

STDMETHODIMP CSinkInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  return E_NOTIMPL;  // IMemInputPin's answer for a pin without allocator requirements
}

// Call it under m_mutex, so that the answer and the counters belong to the same moment. Accepted
// samples of 4096, 4096 and 0 bytes give cSamples 3, cbBytes 8192 and m_cSamplesWithoutData 1,
// from which Counters() reports two data samples.
inline HRESULT CSinkInputPin::TakeSample(CSinkFilter& filter, HRESULT hrTime, REFERENCE_TIME rtStart,
                                         REFERENCE_TIME rtEnd, LONG cbData) {
  const HRESULT hr = filter.m_hrReceive;
  SinkCounters& counters = filter.m_counters;
  if (hr != S_OK) {
    ++counters.cRefused;
    return hr;
  }
  ++counters.cSamples;
  if (cbData > 0) {
    counters.cbBytes += static_cast<ULONGLONG>(cbData);
  } else {
    ++filter.m_cSamplesWithoutData;
  }
  // S_OK means both times are set, another success code means a start time only. On failure the
  // sample has no time and rtLastEnd keeps its earlier value.
  if (hrTime == S_OK) {
    counters.rtLastEnd = rtEnd;
  } else if (SUCCEEDED(hrTime)) {
    counters.rtLastEnd = rtStart;  // no stop time
  }
  return hr;
}

STDMETHODIMP CSinkInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  CSinkFilter& filter = *m_pFilter;  // kept across the sample's calls
  if (filter.m_fReceive.load(std::memory_order_acquire) != 0) return ReceiveObserved(pSample);
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  // The sample is questioned before the lock is taken, which keeps the locked part down to the
  // counting.
  const HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
  const LONG cbData = pSample->GetActualDataLength();
  std::lock_guard lock(filter.m_mutex);
  return TakeSample(filter, hrTime, rtStart, rtEnd, cbData);
}

HRESULT CSinkInputPin::ReceiveObserved(IMediaSample* pSample) {
  CSinkFilter& filter = *m_pFilter;
  SinkSample sample;
  sample.hrTime = pSample->GetTime(&sample.rtStart, &sample.rtEnd);
  if (SUCCEEDED(sample.hrTime) && sample.hrTime != S_OK) sample.rtEnd = sample.rtStart;  // no stop time
  sample.cbData = pSample->GetActualDataLength();
  sample.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
  BYTE* pbData = nullptr;
  // Points into the sample's own buffer, which the source may reuse after the delivery, so an
  // observer that wants the bytes later must copy them.
  if (SUCCEEDED(pSample->GetPointer(&pbData))) sample.pbData = pbData;

  const unsigned fReceive = filter.m_fReceive.load(std::memory_order_acquire);
  // Must come before either lock is taken: BeginFlush and Run need m_observerMutex to end a wait,
  // and could never get it from a delivery that waits while holding it.
  if ((fReceive & (CSinkFilter::kPacedByOptions | CSinkFilter::kHoldArmed)) != 0) filter.PaceDelivery();
  if ((fReceive & CSinkFilter::kObserved) == 0) {
    std::lock_guard lock(filter.m_mutex);
    return TakeSample(filter, sample.hrTime, sample.rtStart, sample.rtEnd, sample.cbData);
  }
  // Held from the decision to the last observer, so observers see samples in the order they were
  // judged. Refused samples are shown too, with bAccepted false.
  std::lock_guard order(filter.m_observerMutex);
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(filter.m_mutex);
    hr = TakeSample(filter, sample.hrTime, sample.rtStart, sample.rtEnd, sample.cbData);
  }
  sample.bAccepted = hr == S_OK;
  for (CSinkObserver* pObserver : filter.m_observers) pObserver->OnSample(sample);
  return hr;
}

// Stops at the first answer other than S_OK and returns it. If the third of five samples is
// refused with S_FALSE, *nSamplesProcessed is 2 and the result is S_FALSE. A count of zero or less
// gives S_OK with nothing processed.
STDMETHODIMP CSinkInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  while (*nSamplesProcessed < nSamples) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

STDMETHODIMP CSinkInputPin::ReceiveCanBlock() {
  // It waits for the observers, and for a flush while a delivery is held.
  return m_pFilter->m_options.nHoldSample > 0 || m_pFilter->m_options.bHoldWhilePaused ||
                 (m_pFilter->m_fReceive.load() & CSinkFilter::kHoldArmed) != 0
             ? S_OK
             : S_FALSE;
}

}  // namespace quorvel::host
