// Telling a stream that stalled from a consumer that is slow. The play command waits for the end of the
// stream and gives up when nothing moves for a while; but a sample stays counted while its bytes wait
// for a paused reader of the output (a pipe or a FIFO), and the filter delivers nothing more until that
// write returns. The time the consumer keeps a delivery waiting is the consumer's, not a stall.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/sink_filter.h"
#include "host/sink_observer.h"

namespace quorvel::cli {

// Runs the observers that write the command's output (the bytes of -o, the events of --samples) in the
// order given, and tells whether one of them is inside a call: a write the consumer has not taken yet.
class CConsumerWatch final : public host::CSinkObserver {
 public:
  explicit CConsumerWatch(std::vector<host::CSinkObserver*> observers) : m_observers(std::move(observers)) {}

  // True while a delivery waits for an observer; the count grows with every call that returned.
  bool Busy() const { return m_cInside.load(std::memory_order_acquire) != 0; }
  unsigned long long CallsDone() const { return m_cDone.load(std::memory_order_acquire); }

  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) override;
  void OnSample(const host::SinkSample& sample) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;
  void OnComplete() override;

 private:
  template <typename Call>
  void Each(Call call);

  std::vector<host::CSinkObserver*> m_observers;
  std::atomic<int> m_cInside{0};
  std::atomic<unsigned long long> m_cDone{0};
};

// The watchdog of the wait: the clock is the caller's, so that a test can run it without waiting.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StallWatch(Clock::duration limit, Clock::time_point tStart) : m_limit(limit), m_tLastMove(tStart) {}

  // One look at the stream at time t: true once neither the stream (a sample, a segment) nor its consumer
  // (a write waiting, or one returned since the last look) has moved for longer than the limit.
  bool Stalled(const host::SinkCounters& counters, bool bConsumerBusy, unsigned long long cConsumerCalls,
               Clock::time_point t);

 private:
  Clock::duration m_limit;
  Clock::time_point m_tLastMove;
  host::SinkCounters m_seen{};
  unsigned long long m_cConsumerCalls = 0;
};

// How long a stream may deliver nothing before play gives up: 60 s, or the whole seconds (1 to 86400)
// of QUORVEL_STALL_SECONDS, which the tests set to see a stall without waiting a minute. A value that is
// not such a number is returned in *pBad.
std::chrono::seconds StallLimit(std::string* pBad);

}  // namespace quorvel::cli
