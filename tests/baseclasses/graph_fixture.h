// Small filters for exercising the base classes the way a graph does: a source with one pushing pin
// whose hooks follow a script, and a sink whose input pin records what reaches it and can be told to
// refuse things. Both are written on our base classes; the connection between them goes through the
// COM interfaces only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "baseclasses/streams.h"

namespace bc_test {

inline constexpr CLSID kSourceClsid = {0x5a1e0001, 0x0b0c, 0x4d3e, {0x9a, 1, 2, 3, 4, 5, 6, 7}};
inline constexpr CLSID kSinkClsid = {0x5a1e0002, 0x0b0c, 0x4d3e, {0x9a, 1, 2, 3, 4, 5, 6, 8}};

// An audio type with a format block of `bytes` bytes, each byte = `fill`.
CMediaType AudioType(const GUID& subtype, ULONG bytes = 18, BYTE fill = 0);
GUID SubtypeOf(WORD tag);

// A thread-safe event trace ("fill", "deliver", "eos", ...), compared as a whole in tests.
class Trace {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;
  size_t Count(const std::string& event) const;
  void Clear();
  // Waits (bounded) until `event` was recorded at least `count` times.
  bool WaitFor(const std::string& event, size_t count = 1, int timeout_ms = 5000) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A plain IUnknown that counts its references, for format objects and outer unknowns.
class CountingUnknown : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  std::atomic<LONG> refs{1};
  std::atomic<int> queries{0};
};

class TestSource;

// The pushing pin. Hooks record into the trace; FillBuffer follows `fill_script` (S_OK fills the
// whole sample with the pass number), falling back to S_FALSE when the script is empty.
class TestStream : public CSourceStream {
 public:
  TestStream(HRESULT* phr, TestSource* pFilter, LPCWSTR name);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                            DWORD dwFlags) override;
  // Records every delivery that is refused ("refused:<hex code>").
  HRESULT Deliver(IMediaSample* pSample) override;

  using CSourceStream::CallWorker;
  using CSourceStream::Create;
  using CSourceStream::GetMediaType;
  // What a seeking pin does to restart its worker: flush, stop, end the flush, run.
  void RestartWorker();
  IMemAllocator* Allocator() const { return m_pAllocator; }

  // Configuration (set before use).
  CMediaType offered;                  // GetMediaType(CMediaType*); majortype null = E_FAIL
  HRESULT check_result = S_OK;         // CheckMediaType for a type equal to `offered`
  HRESULT other_check_result = E_INVALIDARG;
  bool accept_any = false;             // CheckMediaType S_OK for every type
  ALLOCATOR_PROPERTIES request{4, 1024, 1, 0};
  HRESULT create_result = S_OK;        // OnThreadCreate
  std::function<HRESULT(int pass)> fill_script;  // pass counts from 0 per thread

  // Observations.
  Trace trace;
  std::vector<ALLOCATOR_PROPERTIES> requests_seen;
  std::vector<IMemAllocator*> allocators_seen;  // no references held
  std::atomic<int> buffer_requests{0};
  std::atomic<int> buffer_failures{0};
  // What joining a single-threaded apartment gave on the worker thread: RPC_E_CHANGED_MODE when the
  // thread is already in the multithreaded one.
  std::atomic<HRESULT> apartment_probe{S_OK};

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;

 private:
  std::atomic<int> pass_{0};
};

class TestSource : public CSource {
 public:
  explicit TestSource(LPUNKNOWN pUnk = nullptr);
  // Creates `count` pins named "Out1", "Out2", ...; the first is returned.
  TestStream* AddStreams(int count);
  TestStream* Stream(int n) { return static_cast<TestStream*>(m_paStreams[n]); }
  int PinCount() const { return m_iPins; }
};

class TestSink;

class TestInputPin : public CBasePin, public IMemInputPin {
 public:
  TestInputPin(TestSink* pFilter, HRESULT* phr);
  ~TestInputPin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

 private:
  TestSink* m_pSink;
};

struct ReceivedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  bool has_time = false;
  bool discontinuity = false;
  std::vector<BYTE> bytes;
};

// The sink filter. Its pin offers `offered_types`, accepts what `accept` says, and offers its own memory
// allocator unless told otherwise.
class TestSink : public CBaseFilter {
 public:
  TestSink();
  ~TestSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  TestInputPin* Pin() { return m_pPin; }
  IMemAllocator* OwnAllocator() const { return own_allocator_; }

  enum class AllocatorOffer { kOwn, kNone, kCapped };
  AllocatorOffer offer = AllocatorOffer::kOwn;
  LONG cap_bytes = 0;                          // kCapped: buffers granted at most this size
  ALLOCATOR_PROPERTIES requirements{};         // GetAllocatorRequirements
  HRESULT requirements_result = S_OK;
  std::vector<const IMemAllocator*> notify_refused;  // NotifyAllocator fails for these
  bool refuse_all_notify = false;
  std::vector<CMediaType> offered_types;
  std::function<HRESULT(const CMediaType&)> accept = [](const CMediaType&) { return S_OK; };
  HRESULT receive_result = S_OK;
  bool record = true;                          // false: only count samples
  bool hoard = false;  // keep every sample received until a flush, as a queueing filter would
  std::vector<IMediaSample*> hoarded;          // guarded by samples_mutex
  void ReleaseHoard();
  std::atomic<long> received{0};

  Trace trace;  // "receive-connection", "eos", "begin-flush", "end-flush", "segment", "sample"
  std::mutex samples_mutex;
  std::vector<ReceivedSample> samples;
  std::vector<std::string> allocators_notified;  // "own" or "other"
  std::atomic<bool> flushing{false};
  REFERENCE_TIME segment_start = 0, segment_stop = 0;
  double segment_rate = 0;

 private:
  friend class TestInputPin;
  CCritSec m_Lock;
  TestInputPin* m_pPin = nullptr;
  IMemAllocator* own_allocator_ = nullptr;
  IMemAllocator* notified_ = nullptr;
};

// A graph that only takes events, for NotifyEvent.
class EventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;

  std::atomic<LONG> refs{1};
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  std::mutex mutex;
  std::vector<Event> events;
};

// Joins COM's multithreaded apartment for the test program, as a host does.
class ComEnvironment {
 public:
  ComEnvironment();
  ~ComEnvironment();

 private:
  HRESULT hr_;
};

}  // namespace bc_test
