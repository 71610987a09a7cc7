// A renderer of our own for graphs run by the real filter graph manager: one input pin that accepts the
// media types a test allows, takes every sample it is given and keeps a record of what arrived (bytes,
// times, marks, segments, flushes, end of stream). It asks its upstream pin for IMediaSeeking so that the
// graph's seeking reaches the source through it, and tells the graph when the stream is complete.
#pragma once

#include "platform/windows_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::wintest {

struct ReceivedSample {
  std::size_t offset = 0;  // where its bytes begin in CaptureRecord::bytes
  std::size_t length = 0;
  bool has_time = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  bool discontinuity = false;
};

struct ReceivedSegment {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  double rate = 0.0;
  std::size_t first_sample = 0;  // index of the first sample received after it
};

struct CaptureRecord {
  std::vector<std::uint8_t> bytes;
  std::vector<ReceivedSample> samples;
  std::vector<ReceivedSegment> segments;
  int begin_flushes = 0;
  int end_flushes = 0;
  int end_of_streams = 0;
};

class CaptureSink final : public IBaseFilter, public IMediaSeeking, public IAMFilterMiscFlags {
 public:
  using Acceptor = std::function<bool(const AM_MEDIA_TYPE&)>;

  // Returns the sink with one reference.
  static CaptureSink* Create(Acceptor accept);

  IPin* InputPin();
  // The type the input pin was connected with (false when unconnected).
  bool ConnectedType(AM_MEDIA_TYPE* out_copy);
  // Copies the record so far; Clear empties it (the connection stays).
  CaptureRecord Snapshot();
  void Clear();
  // Waits until at least `count` end-of-stream calls have arrived in total.
  bool WaitForEndOfStream(int count, std::chrono::milliseconds timeout);
  // From the `count`-th sample on, Receive keeps the sample's deliverer waiting until a flush begins, as a
  // renderer that is not ready does; the flush refuses it. Once per call.
  void HoldUntilFlush(std::size_t count);
  // Waits until the record holds at least `count` samples in total.
  bool WaitForSamples(std::size_t count, std::chrono::milliseconds timeout);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;
  // IMediaSeeking, passed to the upstream pin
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
  class Pin;
  friend class Pin;

  explicit CaptureSink(Acceptor accept);
  ~CaptureSink();
  IMediaSeeking* UpstreamSeeking();  // with a reference, or null
  template <class Call>
  HRESULT PassSeeking(Call call) {
    IMediaSeeking* upstream = UpstreamSeeking();
    if (!upstream) return E_NOTIMPL;
    HRESULT hr = call(upstream);
    upstream->Release();
    return hr;
  }
  void NotifyComplete();

  std::atomic<ULONG> m_refs{1};
  Acceptor m_accept;
  Pin* m_pin;
  std::mutex m_lock;
  std::condition_variable m_changed;
  FILTER_STATE m_state = State_Stopped;
  IFilterGraph* m_graph = nullptr;  // not held: the graph holds us
  std::wstring m_name;
  IReferenceClock* m_clock = nullptr;
  bool m_completePending = false;
  std::size_t m_holdAt = 0;  // 0: no hold
  CaptureRecord m_record;
};

}  // namespace quorvel::wintest
