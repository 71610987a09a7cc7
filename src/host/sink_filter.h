// The host's sink: a renderer-like filter with one input pin that records what a source delivers.
//
// It is written against the COM and DirectShow interfaces alone, so that it serves as the downstream end
// both in our own small graph and inside a real filter graph manager. The filter also answers
// IMediaSeeking by passing every call to the connected output pin, as renderers do, so that a graph's
// seeking reaches the source through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "host/com_ptr.h"
#include "host/sink_input_pin.h"
#include "host/sink_lock.h"
#include "host/sink_observer.h"
#include "platform/windows_api.h"

namespace quorvel::host {

// The sink's class identifier (ours; it is never registered).
extern const CLSID CLSID_QuorvelHostSink;

struct SinkOptions {
  // false: GetAllocator answers VFW_E_NO_ALLOCATOR, so the source must bring its own.
  bool bOfferAllocator = true;
  // Above 0: the offered allocator grants buffers of at most this many bytes.
  LONG cbMaxBuffer = 0;
  // Above 0: every Receive first waits this long, as a renderer paced by its device does, so that a
  // stream keeps running while a test changes it.
  DWORD dwReceiveDelayMicroseconds = 0;
  // Above 0: the delivery of the sample with this number (1 for the first since the sink left the
  // stopped state) waits until a flush begins or the sink stops, and is then refused: the worker of the
  // source is caught inside a delivery. Once per run.
  ULONGLONG nHoldSample = 0;
  // true: as a renderer does, a delivery that comes while the sink is paused waits until it runs, a
  // flush begins or it stops (then the sample is taken or refused as the state says).
  bool bHoldWhilePaused = false;
  // The types the input pin takes; empty: the audio types of media_types.h (IsAcceptedAudioType).
  std::function<bool(const AM_MEDIA_TYPE&)> accept;
};

// What arrived since the filter last left the stopped state.
struct SinkCounters {
  ULONGLONG cSamples = 0;  // accepted samples
  ULONGLONG cbBytes = 0;   // bytes of the accepted samples
  ULONGLONG cDataSamples = 0;  // accepted samples that carried bytes (a stream's last one may be empty)
  ULONGLONG cRefused = 0;
  ULONG cSegments = 0;
  ULONG cEndOfStream = 0;
  ULONG cCompletions = 0;  // EC_COMPLETE posted to the graph
  REFERENCE_TIME rtLastEnd = 0;  // end time of the last accepted sample
  REFERENCE_TIME rtSegmentStart = 0;
  REFERENCE_TIME rtSegmentStop = 0;
  double dSegmentRate = 1.0;
};

class CSinkFilter final : public IBaseFilter, public IMediaSeeking, public IAMFilterMiscFlags {
 public:
  // A new sink with one reference for the caller.
  static HRESULT Create(const SinkOptions& options, CSinkFilter** ppSink);

  // Observers see every later call; they are not owned and must outlive the streaming. They are called
  // one at a time, in the order the sink took the calls, outside the lock that guards the counters: an
  // observer that blocks (a slow output pipe) holds up the deliveries, never a reader of Counters().
  void AddObserver(CSinkObserver* pObserver);
  // True while a delivery is held (SinkOptions::nHoldSample).
  bool IsHoldingDelivery() const;
  // Holds the delivery with this number once, counted from this call or from the sink's next leaving the
  // stopped state (in place of SinkOptions::nHoldSample for that one hold): a test that seeks a running
  // graph arms it before the run it means.
  void HoldDelivery(ULONGLONG nSample);
  // Types the input pin proposes when a connection is made without a full type (none by default).
  HRESULT SetProposedTypes(const AM_MEDIA_TYPE* pTypes, ULONG cTypes);

  IPin* InputPin() { return &m_pin; }  // no reference added
  // Waits until end-of-stream arrived while streaming; false on time-out.
  bool WaitForEndOfStream(DWORD dwMilliseconds);
  SinkCounters Counters() const;
  // The properties of the allocator the source settled on (after NotifyAllocator).
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pProps) const;
  // True when the source uses the allocator this sink offered.
  bool UsesOfferedAllocator() const;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPersist, IMediaFilter, IBaseFilter
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** ppClock) override;
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMFilterMiscFlags: a renderer, so that a graph manager waits for its EC_COMPLETE
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // IMediaSeeking, passed to the connected output pin
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 private:
  friend class CSinkInputPin;

  explicit CSinkFilter(const SinkOptions& options);
  ~CSinkFilter();
  // The upstream pin's IMediaSeeking, or null (with the reason in *phr).
  ComPtr<IMediaSeeking> UpstreamSeeking(HRESULT* phr);
  // Calls one IMediaSeeking method on the upstream pin, or answers why it can't.
  template <class F>
  HRESULT PassUpstream(F call) {
    HRESULT hr = S_OK;
    const ComPtr<IMediaSeeking> pSeeking = UpstreamSeeking(&hr);
    return pSeeking ? call(pSeeking.Get()) : hr;
  }
  void ReleaseConnection();  // under m_mutex
  void SetReceiveAnswer();   // under m_mutex
  // Posts EC_COMPLETE and tells the observers. Under m_observerMutex, never under m_mutex: the graph may
  // call back.
  void NotifyComplete();

  // The optional pacing and hold of a delivery, before Receive takes any lock of the sink's; called when
  // m_fReceive has kPacedByOptions or kHoldArmed.
  void PaceDelivery();
  bool Accepts(const AM_MEDIA_TYPE* pmt) const;

  std::atomic<ULONG> m_cRef{1};
  const SinkOptions m_options;
  CSinkInputPin m_pin;

  // The calls that reach observers (samples, segments, flushes, ends) take this first, then m_mutex for
  // the sink's own bookkeeping, and call the observers with only this one held. A sample that no
  // observer will see (m_fReceive without kObserved) takes m_mutex alone.
  CSinkLock m_observerMutex;
  std::vector<CSinkObserver*> m_observers;
  // What Receive has to do besides counting, read once per sample without a lock: call observers (set
  // by the first AddObserver; they are never removed), pace or hold as the options say, or hold once as
  // HoldDelivery armed it (m_nHoldOnce is set). Without any of them a sample is only counted: Receive
  // reads what the counters need and takes no order lock, since there is no observer call to order.
  enum : unsigned { kObserved = 1, kPacedByOptions = 2, kHoldArmed = 4 };
  std::atomic<unsigned> m_fReceive{0};

  mutable CSinkStateLock m_mutex;  // everything below
  std::condition_variable_any m_cvEndOfStream;
  std::condition_variable_any m_cvHold;  // a flush, a stop (or a run) for a held delivery
  ULONGLONG m_cDeliveries = 0;      // Receive calls since the sink left the stopped state
  ULONGLONG m_nHoldOnce = 0;        // HoldDelivery's, until it has held
  bool m_bHoldDone = false;
  bool m_bHolding = false;
  FILTER_STATE m_state = State_Stopped;
  ComPtr<IReferenceClock> m_pClock;
  IFilterGraph* m_pGraph = nullptr;          // not counted: the graph holds the filter
  IMediaEventSink* m_pEventSink = nullptr;   // not counted, as the graph
  WCHAR m_wszName[MAX_FILTER_NAME] = {};
  AM_MEDIA_TYPE* m_pProposed = nullptr;  // array of m_cProposed, owned
  ULONG m_cProposed = 0;

  ComPtr<IPin> m_pConnected;
  ComPtr<IMediaSeeking> m_pUpstreamSeeking;
  AM_MEDIA_TYPE m_mtConnected = {};
  ComPtr<IMemAllocator> m_pOffered;
  ComPtr<IMemAllocator> m_pNotified;

  bool m_bFlushing = false;
  bool m_bEndOfStream = false;
  bool m_bEndOfStreamTold = false;  // and the observers have seen it: what WaitForEndOfStream waits for
  bool m_bCompletePending = false;  // end-of-stream came while paused; EC_COMPLETE follows at Run
  // What Receive answers now, from m_state, m_bFlushing and m_bEndOfStream (one load per sample):
  // S_OK, or VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_SAMPLE_REJECTED_EOS after
  // end-of-stream, in that order. SetReceiveAnswer follows every change of the three.
  HRESULT m_hrReceive = VFW_E_WRONG_STATE;
  SinkCounters m_counters;  // but cDataSamples, which Counters() works out from the next
  ULONGLONG m_cSamplesWithoutData = 0;  // accepted samples of no bytes, reset with m_counters
};

}  // namespace quorvel::host
