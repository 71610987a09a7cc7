// The host's sink as the Windows suites use it inside the real filter graph manager: it accepts the
// media types a test allows, refuses to offer an allocator (so that the source brings its own, as with
// a renderer that has none), and keeps a record of what arrived (bytes, times, marks, segments, flushes,
// end of stream) that a test can wait on.
#pragma once

#include "host/com_ptr.h"
#include "host/sink_filter.h"
#include "platform/windows_api.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  std::vector<ReceivedSample> samples;  // the accepted ones
  std::vector<ReceivedSegment> segments;
  int begin_flushes = 0;
  int end_flushes = 0;
  int end_of_streams = 0;  // outside a flush
};

class CaptureSink final : public host::CSinkObserver {
 public:
  using Acceptor = std::function<bool(const AM_MEDIA_TYPE&)>;

  // Null when the sink could not be made. It must outlive the graph's streaming (WineGraph keeps it).
  // With a receive delay every delivery first waits that long, as a renderer paced by its device does.
  static std::unique_ptr<CaptureSink> Create(Acceptor accept, DWORD dwReceiveDelayMicroseconds = 0);

  host::CSinkFilter* Filter() const { return m_filter.Get(); }  // no reference added
  IPin* InputPin() const { return m_filter->InputPin(); }
  // The type the input pin was connected with (false when unconnected).
  bool ConnectedType(AM_MEDIA_TYPE* out_copy);
  // Copies the record so far; Clear empties it (the connection stays).
  CaptureRecord Snapshot();
  void Clear();
  // Waits until at least `count` end-of-stream calls have arrived in total.
  bool WaitForEndOfStream(int count, std::chrono::milliseconds timeout);
  // In the next run, the delivery after the first `count` keeps the source's worker waiting until a flush
  // begins, as a renderer that is not ready does; the flush refuses it. Once per call.
  void HoldUntilFlush(std::size_t count) { m_filter->HoldDelivery(count + 1); }
  // Waits until the record holds at least `count` samples in total.
  bool WaitForSamples(std::size_t count, std::chrono::milliseconds timeout);

  // CSinkObserver
  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) override;
  void OnSample(const host::SinkSample& sample) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

 private:
  CaptureSink() = default;

  host::ComPtr<host::CSinkFilter> m_filter;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_flushing = false;
  CaptureRecord m_record;
};

}  // namespace quorvel::wintest
