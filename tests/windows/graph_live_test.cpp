// Live control in the real filter graph manager: our filter, created through its registration, plays
// into the host's sink (paced) in a graph without a clock, and the live-control table seeks and moves the
// stop through the graph's IMediaSeeking while samples flow (the graph holds its lock while it passes the
// call on). The rate, which this runtime's graph keeps to itself, goes to the pin. Completions are
// checked as the sink posts them to the graph (this runtime passes an application only the first of a
// run).
#include "quorvel/mpeg_source_control.h"
#include "filter/filter_test_support.h"
#include "host/sink_filter.h"
#include "filter/live_trace.h"
#include "support/watchdog.h"
#include "platform/windows_api.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace quorvel::wintest {
namespace {

using test::LiveHarness;
using namespace std::chrono_literals;

class WineLive final : public LiveHarness {
 public:
  WineLive(unsigned seed, bool bKeepStop, bool bHoldWhilePaused = false, DWORD dwPaceMicroseconds = 0)
      : LiveHarness(seed) {
    test::WritePatternedCbrFile(m_path, 800);  // 20 whole seconds
    file.bytes = test::ReadBytes(m_path);
    const size_t size = file.bytes.size();
    file.positionOf = [size](REFERENCE_TIME rt) { return test::CbrPositionOf(size, 0, 16000, rt); };
    if (graph.status() != S_OK) return;
    if (auto control = graph.Control(); !control || control->SetKeepStop(bKeepStop) != S_OK) return;
    if (graph.Load(m_path.wstring()) != S_OK) return;
    host::SinkOptions options;
    options.dwReceiveDelayMicroseconds = dwPaceMicroseconds != 0 ? dwPaceMicroseconds : test::LivePaceMicroseconds(seed);
    options.bHoldWhilePaused = bHoldWhilePaused;
    if (host::CSinkFilter::Create(options, &m_sink) != S_OK) return;
    m_sink->AddObserver(&recorder);
    if (graph.AddFilter(m_sink, L"Sink") != S_OK) return;
    if (graph.graph()->ConnectDirect(graph.SourcePin().Get(), m_sink->InputPin(), nullptr) != S_OK) return;
    if (graph.SetNoClock() != S_OK) return;
    m_seeking = graph.Seeking();
    m_pinSeeking = graph.SourceSeeking();
    if (!m_seeking || !m_pinSeeking) return;
    m_pinSeeking->GetDuration(&file.rtDuration);
    m_ready = true;
  }
  ~WineLive() override {
    graph.Stop();
    if (m_sink != nullptr) m_sink->Release();
  }
  bool ready() const { return m_ready; }

  HRESULT Run() override { return graph.Run(); }
  HRESULT Stop() override { return graph.Stop(); }
  HRESULT Pause() override { return graph.Pause(); }
  // The graph pauses, passes the call on through the sink (a stop alone with "no positioning" for the
  // start, asking the time back) and runs again.
  HRESULT SetPositions(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    return SetPositionsThroughGraph(pStart, pStop);
  }
  HRESULT SetRate(double dRate) override { return m_pinSeeking->SetRate(dRate); }
  HRESULT SetPositionsThroughGraph(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    return Positions(m_seeking.Get(), pStart, pStop);
  }
  HRESULT SetPositionsOnPin(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    return Positions(m_pinSeeking.Get(), pStart, pStop);
  }
  // This runtime's graph, stopping, sets the start again through the renderer: the next period may begin
  // at the start's byte rather than where reading stopped.
  bool StopRepositions() const override { return true; }


  WineGraph graph;

 private:
  static HRESULT Positions(IMediaSeeking* pSeeking, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    return pSeeking->SetPositions(pStart, pStart != nullptr ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                                  pStop, pStop != nullptr ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  }

  test::TempDir m_dir;
  std::filesystem::path m_path = m_dir / "live.mp3";
  host::CSinkFilter* m_sink = nullptr;
  ComPtr<IMediaSeeking> m_seeking, m_pinSeeking;
  bool m_ready = false;
};

TEST(WineGraphLive, CallsWhileRunningKeepTheStreamExact) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  test::Watchdog watchdog(280s, "live-control table in the graph");
  test::RunLiveTable(
      [](unsigned seed, bool bKeepStop) -> std::unique_ptr<LiveHarness> {
        auto run = std::make_unique<WineLive>(seed, bKeepStop);
        if (!run->ready()) return nullptr;
        return run;
      },
      10);
}

// A stop moved through the graph while it runs ends the stream there: one end of stream, and the graph
// reports the completion to the application. Behind the position the restart ends the stream at once;
// ahead of it the running period ends at the stop.
TEST(WineGraphLive, StopMovedThroughTheGraphEndsTheStreamThere) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  test::Watchdog watchdog(120s, "stop moved through the graph");
  constexpr REFERENCE_TIME kSecond = 10000000;
  for (const bool bBehind : {true, false}) {
    SCOPED_TRACE(bBehind ? "stop behind the position" : "stop ahead of the position");
    // 10 ms a sample: the stream runs 0.512 s of its time in 10 ms, so the call lands long before 12 s.
    WineLive run(3, false, false, 10000);
    ASSERT_TRUE(run.ready());
    ASSERT_TRUE(SUCCEEDED(run.Run()));
    run.LetRun(bBehind ? 8 : 1, bBehind ? 10 : 2);  // past 4 s, or before 1.5 s
    REFERENCE_TIME stop = bBehind ? 2 * kSecond : 12 * kSecond;
    run.recorder.MarkCall("stop");
    ASSERT_EQ(run.SetPositionsThroughGraph(nullptr, &stop), S_OK);
    EXPECT_EQ(run.graph.WaitForCompletion(std::chrono::milliseconds(10000)), S_OK);
    // Time for a second end or completion to show, were there one.
    Sleep(200);
    const std::vector<test::LiveEvent> events = run.recorder.Events();
    EXPECT_EQ(run.recorder.Count(test::LiveEvent::Kind::EndOfStream), 1u) << test::DescribeLiveRecord(events, run.file);
    EXPECT_EQ(run.recorder.Count(test::LiveEvent::Kind::Complete), 1u) << test::DescribeLiveRecord(events, run.file);
    // Behind the position the restart announces the new stop; ahead of it the running period keeps its
    // segment and ends at the stop.
    if (bBehind) EXPECT_EQ(test::CheckLiveRecord(events, run.file, test::ExpectedEnd{0, stop, 1.0, false, true}), "");
    // A stream still short of the stop when the call came runs on to it, no further than one sample.
    REFERENCE_TIME rtBeforeCall = 0, rtLastEnd = 0;
    bool bCalled = false;
    for (const test::LiveEvent& e : events) {
      if (e.kind == test::LiveEvent::Kind::Call) bCalled = true;
      if (e.kind != test::LiveEvent::Kind::Sample || !e.bAccepted) continue;
      rtLastEnd = e.rtStop;
      if (!bCalled) rtBeforeCall = e.rtStop;
    }
    if (rtBeforeCall < stop) {
      EXPECT_GE(rtLastEnd, stop);
      EXPECT_LT(rtLastEnd, stop + 5120000);
    }
  }
}

// The randomized state machine of three threads in the real graph: a share of the seeks and stop moves
// go through the graph, which holds its lock while it passes them on. QUORVEL_LIVE_SEED picks the first
// seed.
TEST(WineGraphLive, ThreeThreadsAtRandomKeepTheStreamExact) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  constexpr int kThreads = 3;
  test::LiveThreadRecords records(kThreads);
  std::atomic<test::LiveRecorder*> recorder{nullptr};
  test::Watchdog watchdog(280s, "live-control state machine in the graph", [&] {
    test::LiveRecorder* pRecorder = recorder.load();
    return records.Describe() + (pRecorder != nullptr ? "  last events: " + pRecorder->Tail(40) + "\n" : "");
  });
  const unsigned first = test::LiveMachineSeed(3000);
  for (unsigned seed = first; seed < first + 2; ++seed) {
    std::printf("state machine seed %u\n", seed);
    std::fflush(stdout);
    auto run = std::make_unique<WineLive>(seed, false, true);
    ASSERT_TRUE(run->ready());
    recorder.store(&run->recorder);
    test::RunLiveMachine(*run, seed, kThreads, 300, &records);
    recorder.store(nullptr);
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace quorvel::wintest
