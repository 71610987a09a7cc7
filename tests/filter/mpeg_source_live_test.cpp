// Live control against a running graph: seeks, stops and rate changes that land while samples flow,
// each case repeated with fresh random moments (the seed is in the failure message), and the whole
// record checked against the rules of live_trace.h and the file's bytes. The sink paces its deliveries
// so that the stream is still running when the calls land.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "graph_playback.h"
#include "live_trace.h"
#include "support/watchdog.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kFrames = 800;  // 333600 bytes, 20 whole seconds at 128 kbit/s
constexpr REFERENCE_TIME kSecond = 10000000;

// The host's graph playing the patterned file into its sink, paced by the seed.
class HostLive final : public LiveHarness {
 public:
  HostLive(unsigned seed, bool bKeepStop, bool bHoldWhilePaused = false) : LiveHarness(seed) {
    WritePatternedCbrFile(m_path, kFrames);
    PlaybackOptions options;
    options.sink.dwReceiveDelayMicroseconds = LivePaceMicroseconds(seed);
    options.sink.bHoldWhilePaused = bHoldWhilePaused;
    options.keepStop = bKeepStop;
    options.pExtraObserver = &recorder;
    playback = std::make_unique<Playback>(m_path, options);
    file.bytes = ReadBytes(m_path);
    const size_t size = file.bytes.size();
    file.positionOf = [size](REFERENCE_TIME rt) { return CbrPositionOf(size, 0, 16000, rt); };
    playback->m_seeking->GetDuration(&file.rtDuration);
  }
  HRESULT Run() override { return playback->m_graph->Run(); }
  HRESULT Stop() override { return playback->m_graph->Stop(); }
  HRESULT Pause() override { return playback->m_graph->Pause(); }
  HRESULT SetPositions(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override { return SetPositionsOnPin(pStart, pStop); }
  HRESULT SetRate(double dRate) override { return playback->m_seeking->SetRate(dRate); }
  // The sink passes the call on as a renderer does; a stop alone goes as a graph sends it, with "no
  // positioning" for the start and the time asked back.
  HRESULT SetPositionsThroughGraph(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    REFERENCE_TIME current = 0;
    IMediaSeeking* pSeeking = static_cast<IMediaSeeking*>(playback->m_sink.Get());
    if (pStart == nullptr) {
      return pSeeking->SetPositions(&current, AM_SEEKING_NoPositioning | AM_SEEKING_ReturnTime, pStop,
                                    pStop != nullptr ? AM_SEEKING_AbsolutePositioning : 0);
    }
    return pSeeking->SetPositions(pStart, AM_SEEKING_AbsolutePositioning, pStop,
                                  pStop != nullptr ? AM_SEEKING_AbsolutePositioning : 0);
  }
  HRESULT SetPositionsOnPin(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
    return playback->m_seeking->SetPositions(pStart, pStart != nullptr ? AM_SEEKING_AbsolutePositioning : 0, pStop,
                                             pStop != nullptr ? AM_SEEKING_AbsolutePositioning : 0);
  }

  std::unique_ptr<Playback> playback;

 private:
  TempDir m_dir;
  std::filesystem::path m_path = m_dir / "live.mp3";
};

std::unique_ptr<HostLive> MakeHostLive(unsigned seed, bool bKeepStop, bool bHoldWhilePaused = false) {
  auto run = std::make_unique<HostLive>(seed, bKeepStop, bHoldWhilePaused);
  if (run->playback->Connect() != S_OK) return nullptr;
  return run;
}

TEST(MpegSourceLive, CallsWhileRunningKeepTheStreamExact) {
  Watchdog watchdog(300s, "live-control table");
  RunLiveTable([](unsigned seed, bool bKeepStop) -> std::unique_ptr<LiveHarness> { return MakeHostLive(seed, bKeepStop); },
               20);
}

// Three threads run, pause, stop, seek, move the stop and change the rate at random, some through the
// sink as a graph would, while a paused sink holds the worker in its delivery. The seed of a failing
// run is in the failure message; QUORVEL_LIVE_SEED picks one to run again.
TEST(MpegSourceLive, ThreeThreadsAtRandomKeepTheStreamExact) {
  constexpr int kThreads = 3;
  LiveThreadRecords records(kThreads);
  std::atomic<LiveRecorder*> recorder{nullptr};
  Watchdog watchdog(240s, "live-control state machine", [&] {
    LiveRecorder* pRecorder = recorder.load();
    return records.Describe() + (pRecorder != nullptr ? "  last events: " + pRecorder->Tail(40) + "\n" : "");
  });
  const unsigned first = LiveMachineSeed(2000);
  for (unsigned seed = first; seed < first + 4; ++seed) {
    std::printf("state machine seed %u\n", seed);
    std::fflush(stdout);
    std::unique_ptr<HostLive> run = MakeHostLive(seed, false, true);
    ASSERT_TRUE(run);
    recorder.store(&run->recorder);
    RunLiveMachine(*run, seed, kThreads, 700, &records);
    recorder.store(nullptr);
    if (testing::Test::HasFailure()) break;
  }
}

// A start before 0 counts as 0 for the position, the segment and the stop alike: a stop at 3 s plays 3 s.
TEST(MpegSourceLive, NegativeStartCountsAsZero) {
  std::unique_ptr<HostLive> run = MakeHostLive(1, true);
  ASSERT_TRUE(run);
  REFERENCE_TIME start = -20 * kSecond, stop = 3 * kSecond;
  ASSERT_EQ(run->Seek("negative start", &start, &stop), S_OK);
  REFERENCE_TIME current = -1, last = -1;
  ASSERT_EQ(run->playback->m_seeking->GetPositions(&current, &last), S_OK);
  EXPECT_EQ(current, 0);
  ASSERT_EQ(run->Run(), S_OK);
  run->Finish();
  const std::vector<LiveEvent> events = run->recorder.Events();
  EXPECT_EQ(CheckLiveRecord(events, run->file, ExpectedEnd{0, stop, 1.0, true, true}), "");
  // Six samples of 0.512 s reach 3 s.
  EXPECT_EQ(run->recorder.Count(LiveEvent::Kind::Sample), 6u) << DescribeLiveRecord(events, run->file);
}

// A downstream filter that asks the source for its file and an interface from inside a delivery, while
// the application stops the source on another thread: Stop holds the state lock and waits for the
// delivery, so neither call may wait for that lock.
class AsksTheSourceInReceive final : public host::CSinkObserver {
 public:
  explicit AsksTheSourceInReceive(IBaseFilter* pSource) : m_pSource(pSource) {}
  void OnSample(const host::SinkSample&) override {
    {
      std::lock_guard lock(m_mutex);
      if (m_bAsked) return;
      m_bInside = true;
    }
    m_cv.notify_all();
    // Long enough for the other thread to be inside Stop.
    std::this_thread::sleep_for(20ms);
    ComPtr<IFileSourceFilter> file;
    EXPECT_EQ(m_pSource->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
    LPOLESTR pszName = nullptr;
    EXPECT_EQ(file->GetCurFile(&pszName, nullptr), S_OK);
    EXPECT_NE(pszName, nullptr);
    CoTaskMemFree(pszName);
    std::lock_guard lock(m_mutex);
    m_bAsked = true;
  }
  bool WaitInside() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 10s, [this] { return m_bInside; });
  }
  bool Asked() {
    std::lock_guard lock(m_mutex);
    return m_bAsked;
  }

 private:
  IBaseFilter* m_pSource;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bInside = false;
  bool m_bAsked = false;
};

TEST(MpegSourceLive, GetCurFileAndQueryInterfaceFromReceiveDoNotHangStop) {
  Watchdog watchdog(120s, "GetCurFile and QueryInterface from Receive against Stop");
  TempDir dir;
  WritePatternedCbrFile(dir / "a.mp3", 400);
  for (int repeat = 0; repeat < 10; ++repeat) {
    SCOPED_TRACE(repeat);
    Playback playback(dir / "a.mp3");
    AsksTheSourceInReceive asks(playback.m_source.Get());
    playback.m_sink->AddObserver(&asks);
    ASSERT_EQ(playback.Connect(), S_OK);
    ASSERT_EQ(playback.m_graph->Run(), S_OK);
    ASSERT_TRUE(asks.WaitInside());
    // The application stops the source itself, while its worker is inside the sink's Receive.
    EXPECT_EQ(playback.m_source->Stop(), S_OK);
    EXPECT_TRUE(asks.Asked());
  }
}

}  // namespace
}  // namespace quorvel::test
