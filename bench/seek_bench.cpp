// A seek while the graph runs: from SetPositions on the host's seeking interface to the first sample
// of the new segment at the sink (flush, worker stop and restart, reader positioning, the first read).
// Each iteration is one seek, timed by hand; the median over all of them is reported as median_us.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_graph.h"
#include "bench_media.h"
#include "host/sink_observer.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::bench::StreamKind;

// Notes when the first sample of the segment that a given seek started arrives.
class FirstSampleWatch final : public quorvel::host::CSinkObserver {
 public:
  void Expect(REFERENCE_TIME rtStart) {
    m_rtExpected.store(rtStart);
    m_bSegmentSeen.store(false);
    m_bArrived.store(false);
  }
  bool Arrived() const { return m_bArrived.load(std::memory_order_acquire); }
  Clock::time_point ArrivedAt() const { return m_arrivedAt; }

  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME, double) override {
    if (rtStart == m_rtExpected.load()) m_bSegmentSeen.store(true);
  }
  void OnSample(const quorvel::host::SinkSample& sample) override {
    if (!sample.bAccepted || !sample.bDiscontinuity || !m_bSegmentSeen.load() || m_bArrived.load()) return;
    m_arrivedAt = Clock::now();
    m_bArrived.store(true, std::memory_order_release);
  }

 private:
  std::atomic<REFERENCE_TIME> m_rtExpected{-1};
  std::atomic<bool> m_bSegmentSeen{false};
  std::atomic<bool> m_bArrived{false};
  Clock::time_point m_arrivedAt;
};

void BM_SeekToFirstSample(benchmark::State& state, StreamKind kind) {
  FirstSampleWatch watch;
  quorvel::bench::NullSinkGraph graph(quorvel::bench::LargeStream(kind), &watch);
  if (*graph.Error() != '\0') {
    state.SkipWithError(graph.Error());
    return;
  }
  LONGLONG rtDuration = 0;
  graph.Seeking()->GetDuration(&rtDuration);
  if (graph.Graph()->Run() != S_OK || rtDuration <= 0) {
    state.SkipWithError("not running");
    return;
  }
  std::vector<double> latenciesUs;
  unsigned step = 0;
  for (auto _ : state) {
    // Positions spread over the file, never the same twice in a row.
    const LONGLONG rtTarget = (rtDuration / 997) * static_cast<LONGLONG>((step++ * 389) % 997);
    watch.Expect(rtTarget);
    LONGLONG rtStart = rtTarget;
    const Clock::time_point begin = Clock::now();
    graph.Seeking()->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    const Clock::time_point giveUp = begin + std::chrono::seconds(5);
    while (!watch.Arrived()) {
      if (Clock::now() > giveUp) {
        state.SkipWithError("no sample after the seek");
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(watch.ArrivedAt() - begin).count();
    state.SetIterationTime(seconds);
    latenciesUs.push_back(seconds * 1e6);
  }
  graph.Graph()->Stop();
  if (latenciesUs.empty()) return;
  std::sort(latenciesUs.begin(), latenciesUs.end());
  state.counters["median_us"] = latenciesUs[latenciesUs.size() / 2];
  state.counters["p90_us"] = latenciesUs[latenciesUs.size() * 9 / 10];
}
BENCHMARK_CAPTURE(BM_SeekToFirstSample, cbr, StreamKind::Cbr)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SeekToFirstSample, xing, StreamKind::Xing)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
