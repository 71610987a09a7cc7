// Live control in the real filter graph manager: our filter, created through its registration, plays
// into the host's sink (paced) in a graph without a clock, and the live-control table seeks through the
// graph's IMediaSeeking while samples flow. The rate (which this runtime's graph keeps to itself) and a
// stop alone go to the pin. Completions are checked as the sink posts them to the graph (this runtime
// passes an application only the first of a run).
#include "quorvel/mpeg_source_control.h"
#include "filter/filter_test_support.h"
#include "host/sink_filter.h"
#include "filter/live_trace.h"
#include "platform/windows_api.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::wintest {
namespace {

using test::LiveHarness;

class WineLive final : public LiveHarness {
 public:
  WineLive(unsigned seed, bool bKeepStop) : LiveHarness(seed) {
    test::WritePatternedCbrFile(m_path, 800);  // 20 whole seconds
    file.bytes = test::ReadBytes(m_path);
    const size_t size = file.bytes.size();
    file.positionOf = [size](REFERENCE_TIME rt) { return test::CbrPositionOf(size, 0, 16000, rt); };
    if (graph.status() != S_OK) return;
    if (auto control = graph.Control(); !control || control->SetKeepStop(bKeepStop) != S_OK) return;
    if (graph.Load(m_path.wstring()) != S_OK) return;
    host::SinkOptions options;
    options.dwReceiveDelayMicroseconds = test::LivePaceMicroseconds(seed);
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
  // A start goes through the graph, which pauses, passes it on through the sink and runs again. A stop
  // alone goes to the pin: this runtime's graph pauses for it and stays paused.
  HRESULT SetPositions(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    IMediaSeeking* pSeeking = pStart != nullptr ? m_seeking.Get() : m_pinSeeking.Get();
    return pSeeking->SetPositions(pStart, pStart != nullptr ? AM_SEEKING_AbsolutePositioning : 0, pStop,
                                  pStop != nullptr ? AM_SEEKING_AbsolutePositioning : 0);
  }
  HRESULT SetRate(double dRate) override { return m_pinSeeking->SetRate(dRate); }


  WineGraph graph;

 private:
  test::TempDir m_dir;
  std::filesystem::path m_path = m_dir / "live.mp3";
  host::CSinkFilter* m_sink = nullptr;
  ComPtr<IMediaSeeking> m_seeking, m_pinSeeking;
  bool m_ready = false;
};

TEST(WineGraphLive, CallsWhileRunningKeepTheStreamExact) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  test::RunLiveTable(
      [](unsigned seed, bool bKeepStop) -> std::unique_ptr<LiveHarness> {
        auto run = std::make_unique<WineLive>(seed, bKeepStop);
        if (!run->ready()) return nullptr;
        return run;
      },
      10);
}

}  // namespace
}  // namespace quorvel::wintest
