// Seeks, stops and rates from two application threads while a third runs, pauses and stops the graph,
// for a bounded number of operations: no crash, no deadlock, no data race, and a stream that still
// plays the whole file afterwards. A watchdog fails the test instead of letting a deadlock hang the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "graph_playback.h"
#include "support/mpeg_bytes.h"
#include "support/watchdog.h"

namespace quorvel::test {
namespace {

// Slows the sink down a little, so that changes land while samples are under way.
class SlowSink final : public host::CSinkObserver {
 public:
  void OnSample(const host::SinkSample&) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

size_t CbrPosition(size_t fileBytes, unsigned bytesPerSecond, REFERENCE_TIME rt) {
  return static_cast<size_t>(rt / 10000000) * fileBytes / (fileBytes / bytesPerSecond);
}

// A file whose bytes tell where they lie, so that data from the wrong position shows.
std::filesystem::path PatternedFile(const TempDir& dir, unsigned frames) {
  const std::filesystem::path file = dir / "a.mp3";
  WriteBytes(file, craft::PatternedFrames(kMpeg1L3_128k_44100.header, static_cast<int>(frames)));
  return file;
}

TEST(MpegSourceStress, SeeksStopsAndRatesWhileTheGraphRunsPausesAndStops) {
  Watchdog watchdog(std::chrono::seconds(120), "seeks, stops and rates against state changes");
  TempDir dir;
  const std::filesystem::path file = PatternedFile(dir, 400);  // 10 whole seconds
  SlowSink slow;
  PlaybackOptions options;
  options.pExtraObserver = &slow;
  Playback playback(file, options);
  ASSERT_EQ(playback.Connect(), S_OK);

  std::atomic<bool> stop{false};
  auto seeker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> op(0, 5);
    std::uniform_int_distribution<REFERENCE_TIME> time(-10000000, 120000000);
    const double rates[] = {0.5, 1.0, 2.0, 0.0, -1.0};
    IMediaSeeking* seeking = playback.m_seeking.Get();
    for (int i = 0; i < 400 && !stop; ++i) {
      REFERENCE_TIME a = time(random), b = time(random);
      switch (op(random)) {
        case 0:
          seeking->SetPositions(&a, AM_SEEKING_AbsolutePositioning, nullptr, 0);
          break;
        case 1:
          seeking->SetPositions(nullptr, 0, &b, AM_SEEKING_AbsolutePositioning);
          break;
        case 2:
          seeking->SetPositions(&a, AM_SEEKING_AbsolutePositioning, &b, AM_SEEKING_AbsolutePositioning);
          break;
        case 3:
          seeking->SetRate(rates[static_cast<size_t>(i) % std::size(rates)]);
          break;
        case 4: {
          REFERENCE_TIME current = 0, last = 0;
          double rate = 0;
          seeking->GetPositions(&current, &last);
          seeking->GetDuration(&current);
          seeking->GetRate(&rate);
          break;
        }
        default:
          playback.m_control->SetHighPriority(i % 2 == 0);
          break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
  };
  // Lookups on the filter and format queries on the pin from a third thread meanwhile.
  auto prober = [&] {
    const std::wstring name = Wide(file);
    for (int i = 0; i < 300 && !stop; ++i) {
      EXPECT_EQ(FileSource(playback.m_source.Get())->Load(name.c_str(), nullptr), E_UNEXPECTED);
      LPOLESTR pszName = nullptr;
      AM_MEDIA_TYPE mt{};
      FileSource(playback.m_source.Get())->GetCurFile(&pszName, &mt);
      CoTaskMemFree(pszName);
      FreeMediaType(mt);
      ComPtr<IEnumMediaTypes> types;
      if (playback.m_pin->EnumMediaTypes(types.Put()) == S_OK) {
        AM_MEDIA_TYPE* pmt = nullptr;
        if (types->Next(1, &pmt, nullptr) == S_OK) {
          EXPECT_EQ(playback.m_pin->QueryAccept(pmt), S_OK);
          DeleteMediaType(pmt);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::thread first(seeker, 1u), second(seeker, 2u), third(prober);
  for (int cycle = 0; cycle < 30; ++cycle) {
    EXPECT_EQ(playback.m_graph->Pause(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(playback.m_graph->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    if (cycle % 3 == 0) EXPECT_EQ(playback.m_graph->Pause(), S_OK);
    EXPECT_EQ(playback.m_graph->Stop(), S_OK);
  }
  stop = true;
  first.join();
  second.join();
  third.join();

  // Whatever happened, the stream still plays the whole file.
  REFERENCE_TIME start = 0;
  ASSERT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(playback.m_seeking->SetRate(1.0), S_OK);
  playback.ClearRecords();
  ASSERT_TRUE(playback.PlayToEnd());
  const auto segments = playback.m_bytes.Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].bytes, ReadBytes(file));
}

// The first bytes of each segment.
class SegmentHeads final : public host::CSinkObserver {
 public:
  struct Head {
    REFERENCE_TIME rtStart;
    std::vector<BYTE> bytes;
  };
  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME, double) override {
    std::lock_guard lock(m_mutex);
    m_heads.push_back({rtStart, {}});
  }
  void OnSample(const host::SinkSample& sample) override {
    std::lock_guard lock(m_mutex);
    if (sample.bAccepted && !m_heads.empty() && m_heads.back().bytes.empty()) {
      m_heads.back().bytes.assign(sample.pbData, sample.pbData + sample.cbData);
    }
  }
  std::vector<Head> Heads() const {
    std::lock_guard lock(m_mutex);
    return m_heads;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Head> m_heads;
};

// Seeks while samples flow at full speed: each new segment's data begins at the byte where its start
// lies, also when the seek came in while a sample was being read. The starts lie 0.6 s into a second,
// so that a position advanced by one more sample (0.512 s) would fall into the next second.
TEST(MpegSourceStress, SeeksWhileRunningStartAtTheirPosition) {
  Watchdog watchdog(std::chrono::seconds(120), "seeks while running");
  TempDir dir;
  const std::filesystem::path file = PatternedFile(dir, 11510);  // 4799670 bytes, 299 whole seconds
  const std::vector<std::uint8_t> bytes = ReadBytes(file);
  SegmentHeads heads;
  Playback playback(file);
  playback.m_sink->AddObserver(&heads);
  ASSERT_EQ(playback.Connect(), S_OK);
  ASSERT_EQ(playback.m_graph->Run(), S_OK);

  std::mt19937 random(7);
  std::uniform_int_distribution<REFERENCE_TIME> seconds(0, 290);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 2000));
    REFERENCE_TIME start = seconds(random) * 10000000 + 6000000;
    ASSERT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  }
  ASSERT_EQ(playback.m_graph->Stop(), S_OK);

  const auto segments = heads.Heads();
  ASSERT_EQ(segments.size(), 201u);
  size_t checked = 0;
  for (const auto& segment : segments) {
    if (segment.bytes.empty()) continue;
    const size_t from = CbrPosition(bytes.size(), 16000, segment.rtStart);
    ASSERT_LE(from + segment.bytes.size(), bytes.size());
    ASSERT_TRUE(std::equal(segment.bytes.begin(), segment.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from)))
        << "the segment from " << segment.rtStart << " does not begin at byte " << from;
    ++checked;
  }
  EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace quorvel::test
