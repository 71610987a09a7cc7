// Live control against a running graph: seeks, stops and rate changes that land while samples flow,
// each case repeated with fresh random moments (the seed is in the failure message), and the whole
// record checked against the rules of live_trace.h and the file's bytes. The sink paces its deliveries
// so that the stream is still running when the calls land.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "graph_playback.h"
#include "live_trace.h"
#include "reliability/watchdog.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kFrames = 800;          // 333600 bytes, 20 whole seconds at 128 kbit/s
constexpr REFERENCE_TIME kSecond = 10000000;
constexpr int kRepeats = 15;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

size_t Completions(host::CHostGraph* graph) {
  size_t n = 0;
  for (const host::GraphEvent& e : graph->Events()) n += e.lCode == EC_COMPLETE ? 1 : 0;
  return n;
}

// One run: a fresh graph playing the patterned file, a recorder, and the calls a case makes.
struct LiveRun {
  TempDir dir;
  std::filesystem::path path = dir / "live.mp3";
  LiveRecorder recorder;
  std::mt19937 random;
  std::unique_ptr<Playback> playback;
  LiveFile file;

  LiveRun(unsigned seed, bool keepStop) : random(seed) {
    WritePatternedCbrFile(path, kFrames);
    PlaybackOptions options;
    options.sink.dwReceiveDelayMicroseconds = 1000;
    options.keepStop = keepStop;
    options.pExtraObserver = &recorder;
    playback = std::make_unique<Playback>(path, options);
    file.bytes = ReadBytes(path);
    const size_t size = file.bytes.size();
    const size_t seconds = size / 16000;
    file.positionOf = [size, seconds](REFERENCE_TIME rt) { return static_cast<size_t>(rt / kSecond) * size / seconds; };
    playback->m_seeking->GetDuration(&file.rtDuration);
  }

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  REFERENCE_TIME TimeBetween(REFERENCE_TIME low, REFERENCE_TIME high) {
    return std::uniform_int_distribution<REFERENCE_TIME>(low, high)(random);
  }
  // Lets the stream run for a few samples and a random part of one more.
  void LetRun(int minSamples, int maxSamples) {
    const size_t samples = static_cast<size_t>(Between(minSamples, maxSamples));
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count(LiveEvent::Kind::Sample) >= samples; }));
    std::this_thread::sleep_for(std::chrono::microseconds(Between(0, 1500)));
  }
  HRESULT Seek(const char* label, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    recorder.MarkCall(label);
    return playback->m_seeking->SetPositions(pStart, pStart != nullptr ? AM_SEEKING_AbsolutePositioning : 0, pStop,
                                             pStop != nullptr ? AM_SEEKING_AbsolutePositioning : 0);
  }
  // Waits for the expected number of completions, then stops the graph so that the record is final.
  void Finish(size_t completions) {
    EXPECT_TRUE(WaitUntil([&] { return Completions(playback->m_graph.get()) >= completions; }))
        << "no completion";
    EXPECT_EQ(playback->m_graph->Stop(), S_OK);
  }
};

struct LiveCase {
  const char* name;
  bool keepStop;
  size_t ends;  // ends of stream (and EC_COMPLETE) in the whole run
  std::function<ExpectedEnd(LiveRun&)> drive;
};

const LiveCase kCases[] = {
    {"seek while running", false, 1,
     [](LiveRun& run) {
       run.LetRun(1, 8);
       REFERENCE_TIME start = run.TimeBetween(kSecond, 15 * kSecond);
       EXPECT_EQ(run.Seek("start", &start, nullptr), S_OK);
       return ExpectedEnd{start, run.file.rtDuration, 1.0, true, true};
     }},
    {"start and stop together", false, 1,
     [](LiveRun& run) {
       run.LetRun(1, 8);
       REFERENCE_TIME start = run.TimeBetween(0, 15 * kSecond), stop = start + 3 * kSecond;
       EXPECT_EQ(run.Seek("start+stop", &start, &stop), S_OK);
       return ExpectedEnd{start, stop, 1.0, true, true};
     }},
    {"stop earlier than the position", false, 1,
     [](LiveRun& run) {
       run.LetRun(5, 10);  // past 2.5 s
       REFERENCE_TIME stop = run.TimeBetween(kSecond / 2, 2 * kSecond);
       EXPECT_EQ(run.Seek("stop", nullptr, &stop), S_OK);
       return ExpectedEnd{0, stop, 1.0, false, true};
     }},
    {"stop later after the stream ended at a stop", true, 2,
     [](LiveRun& run) {
       // From the beginning again, with a stop that the new worker keeps (keep-stop).
       EXPECT_EQ(run.playback->m_graph->Stop(), S_OK);
       run.recorder.Clear();
       REFERENCE_TIME zero = 0, first = 2 * kSecond;
       EXPECT_EQ(run.playback->m_seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, &first,
                                                       AM_SEEKING_AbsolutePositioning),
                 S_OK);
       EXPECT_EQ(run.playback->m_graph->Run(), S_OK);
       EXPECT_TRUE(WaitUntil([&] { return Completions(run.playback->m_graph.get()) >= 1; }));
       std::this_thread::sleep_for(std::chrono::microseconds(run.Between(0, 1500)));
       REFERENCE_TIME stop = run.TimeBetween(3 * kSecond, 6 * kSecond);
       EXPECT_EQ(run.Seek("later stop", nullptr, &stop), S_OK);
       return ExpectedEnd{0, stop, 1.0, false, true};
     }},
    {"rate change", false, 1,
     [](LiveRun& run) {
       run.LetRun(1, 8);
       const double rate = run.Between(0, 1) ? 2.0 : 0.5;
       run.recorder.MarkCall("rate");
       EXPECT_EQ(run.playback->m_seeking->SetRate(rate), S_OK);
       return ExpectedEnd{0, run.file.rtDuration, rate, false, true};
     }},
    {"burst of 30 seeks at random times", false, 1,
     [](LiveRun& run) {
       run.LetRun(0, 3);
       REFERENCE_TIME start = 0;
       for (int i = 0; i < 30; ++i) {
         std::this_thread::sleep_for(std::chrono::microseconds(run.Between(0, 3000)));
         start = run.TimeBetween(0, 14 * kSecond);
         EXPECT_EQ(run.Seek("seek", &start, nullptr), S_OK);
       }
       return ExpectedEnd{start, run.file.rtDuration, 1.0, true, true};
     }},
};

TEST(MpegSourceLive, CallsWhileRunningKeepTheStreamExact) {
  Watchdog watchdog(300s, "live-control table");
  for (const LiveCase& c : kCases) {
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const unsigned seed = 1000u + static_cast<unsigned>(repeat);
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      LiveRun run(seed, c.keepStop);
      ASSERT_EQ(run.playback->Connect(), S_OK);
      ASSERT_EQ(run.playback->m_graph->Run(), S_OK);
      const ExpectedEnd end = c.drive(run);
      run.Finish(c.ends);
      const std::vector<LiveEvent> events = run.recorder.Events();
      const std::string problems = CheckLiveRecord(events, run.file, end);
      ASSERT_EQ(problems, "");
      size_t ends = 0;
      for (const LiveEvent& e : events) ends += e.kind == LiveEvent::Kind::EndOfStream ? 1 : 0;
      EXPECT_EQ(ends, c.ends) << DescribeLiveRecord(events, run.file);
      EXPECT_EQ(Completions(run.playback->m_graph.get()), c.ends);
    }
  }
}

// A start before 0 counts as 0 for the position, the segment and the stop alike: a stop at 3 s plays 3 s.
TEST(MpegSourceLive, NegativeStartCountsAsZero) {
  LiveRun run(1, true);
  ASSERT_EQ(run.playback->Connect(), S_OK);
  REFERENCE_TIME start = -20 * kSecond, stop = 3 * kSecond;
  ASSERT_EQ(run.Seek("negative start", &start, &stop), S_OK);
  REFERENCE_TIME current = -1, last = -1;
  ASSERT_EQ(run.playback->m_seeking->GetPositions(&current, &last), S_OK);
  EXPECT_EQ(current, 0);
  ASSERT_EQ(run.playback->m_graph->Run(), S_OK);
  run.Finish(1);
  const std::vector<LiveEvent> events = run.recorder.Events();
  EXPECT_EQ(CheckLiveRecord(events, run.file, ExpectedEnd{0, stop, 1.0, true, true}), "");
  // Six samples of 0.512 s reach 3 s.
  EXPECT_EQ(run.recorder.Count(LiveEvent::Kind::Sample), 6u) << DescribeLiveRecord(events, run.file);
}

// A downstream filter that asks the source for its file and an interface from inside a delivery, while
// the application stops the source on another thread: Stop holds the state lock and waits for the
// delivery, so neither call may wait for that lock.
class AsksTheSourceInReceive final : public host::CSinkObserver {
 public:
  explicit AsksTheSourceInReceive(IBaseFilter* pSource) : m_pSource(pSource) {}
  void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {}
  void OnSample(const host::SinkSample&) override {
    {
      std::lock_guard lock(m_mutex);
      if (m_bAsked) return;
      m_bInside = true;
    }
    m_cv.notify_all();
    // Long enough for the other thread to be inside Stop.
    std::this_thread::sleep_for(20ms);
    Ref<IFileSourceFilter> file;
    EXPECT_EQ(m_pSource->QueryInterface(IID_IFileSourceFilter, file.put_void()), S_OK);
    LPOLESTR pszName = nullptr;
    EXPECT_EQ(file->GetCurFile(&pszName, nullptr), S_OK);
    EXPECT_NE(pszName, nullptr);
    CoTaskMemFree(pszName);
    std::lock_guard lock(m_mutex);
    m_bAsked = true;
  }
  void OnBeginFlush() override {}
  void OnEndFlush() override {}
  void OnEndOfStream() override {}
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
    AsksTheSourceInReceive asks(playback.m_source.get());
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
