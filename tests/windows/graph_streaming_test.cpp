// Our pin connected straight to a sink of ours inside the real filter graph manager, with no clock, so
// that the graph runs as fast as data flows. Every check is on the data that arrived at the sink.
#include "quorvel/mpeg_source_control.h"
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/stream_expect.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace quorvel::wintest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBitrate = 128000;
constexpr std::uint32_t kBytesPerSecond = kBitrate / 8;
const wchar_t kCbrFile[] = L"l3_128k_44100_2.mp3";

struct CbrFile {
  std::vector<std::uint8_t> bytes;
  std::size_t first_frame = 0;
  REFERENCE_TIME duration = 0;  // whole seconds, as the pin reports it
};

CbrFile LoadCbrFile() {
  CbrFile f;
  f.bytes = ReadHostFile(MediaPath(kCbrFile));
  f.first_frame = Id3TagEnd(f.bytes);
  f.duration = static_cast<REFERENCE_TIME>((f.bytes.size() - f.first_frame) / kBytesPerSecond) * 10000000;
  return f;
}

// A graph holding our filter with the CBR file loaded and its pin connected to a sink of ours.
struct DirectGraph {
  WineGraph graph;
  CaptureSink* sink = nullptr;

  explicit DirectGraph(const std::wstring& file) {
    if (graph.status() != S_OK) return;
    if (graph.Load(MediaPath(file)) != S_OK) return;
    sink = graph.AddSink(IsMpegAudioType);
    if (!sink) return;
    if (graph.graph()->ConnectDirect(graph.SourcePin().Get(), sink->InputPin(), nullptr) != S_OK) sink = nullptr;
  }
  bool ready() const { return static_cast<bool>(sink); }

  // Runs until end-of-stream has arrived `count` times in all.
  void RunToEnd(int count) {
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(count, 20s)) << "no end-of-stream";
  }
};

class OurPinToOurSink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.result()));
    m_file = LoadCbrFile();
    ASSERT_GT(m_file.bytes.size(), 3 * kBytesPerSecond);
    ASSERT_EQ(m_file.bytes[m_file.first_frame], 0xFF) << "the test file should start its audio after the tag";
  }

  ComApartment m_com;
  CbrFile m_file;
};

TEST_F(OurPinToOurSink, DeliversTheFileFromItsFirstFrameWithTimesAndMarks) {
  DirectGraph g(kCbrFile);
  ASSERT_TRUE(g.ready());
  ASSERT_TRUE(g.graph.Control());

  AM_MEDIA_TYPE mt{};
  ASSERT_TRUE(g.sink->ConnectedType(&mt));
  const WAVEFORMATEX* wf = WaveFormat(mt);
  ASSERT_NE(wf, nullptr);
  EXPECT_EQ(wf->wFormatTag, 0x55);
  EXPECT_EQ(wf->nSamplesPerSec, 44100u);
  EXPECT_EQ(wf->nChannels, 2);
  EXPECT_EQ(wf->nAvgBytesPerSec, kBytesPerSecond);
  FreeMediaType(mt);

  ASSERT_EQ(g.graph.SetNoClock(), S_OK);
  g.RunToEnd(1);
  EXPECT_EQ(g.graph.WaitForCompletion(5s), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));

  const CaptureRecord r = g.sink->Snapshot();
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].start, 0);
  EXPECT_EQ(r.segments[0].stop, m_file.duration);
  EXPECT_EQ(r.segments[0].rate, 1.0);
  EXPECT_EQ(r.segments[0].first_sample, 0u);
  ExpectCbrPeriod(r, 0, m_file.bytes, m_file.first_frame, kBytesPerSecond);
  for (std::size_t i = 0; i + 2 < r.samples.size(); ++i) EXPECT_EQ(r.samples[i].length, 8192u) << i;
  EXPECT_EQ(r.samples[0].end, 5120000);
  EXPECT_EQ(r.end_of_streams, 1);
}

TEST_F(OurPinToOurSink, SeeksThroughTheGraphWhileRunningAndWhileStopped) {
  DirectGraph g(kCbrFile);
  ASSERT_TRUE(g.ready());
  ASSERT_EQ(g.graph.SetNoClock(), S_OK);
  g.RunToEnd(1);

  auto graph_seeking = g.graph.Seeking();
  auto pin_seeking = g.graph.SourceSeeking();
  ASSERT_TRUE(graph_seeking && pin_seeking);
  LONGLONG through_graph = -1, at_pin = -2;
  ASSERT_EQ(graph_seeking->GetDuration(&through_graph), S_OK);
  ASSERT_EQ(pin_seeking->GetDuration(&at_pin), S_OK);
  EXPECT_EQ(through_graph, at_pin);
  EXPECT_EQ(at_pin, m_file.duration);

  // Running, mid-stream: the sink keeps the worker waiting in its third delivery, which the seek's
  // flush must free. Running at the end of the stream. Stopped: the start waits for the next run.
  struct Seek {
    const char* when;
    bool stopped_first;
    std::size_t hold_at;
    LONGLONG start;
  };
  for (const Seek& seek : {Seek{"mid-stream", false, 2, 10000000}, Seek{"at the end", false, 0, 0},
                           Seek{"stopped", true, 0, 20000000}}) {
    SCOPED_TRACE(std::string(seek.when) + ", start " + std::to_string(seek.start));
    if (seek.stopped_first) {
      ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
    }
    g.sink->Clear();
    if (seek.hold_at) {
      g.sink->HoldUntilFlush(seek.hold_at);
      ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
      ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
      ASSERT_TRUE(g.sink->WaitForSamples(seek.hold_at, 20s));
      ASSERT_EQ(g.sink->Snapshot().end_of_streams, 0);
      for (int i = 0; i < 2000 && !g.sink->Filter()->IsHoldingDelivery(); ++i) Sleep(10);
      ASSERT_TRUE(g.sink->Filter()->IsHoldingDelivery()) << "the worker waits in the held delivery";
    }
    LONGLONG start = seek.start;
    ASSERT_EQ(graph_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    if (seek.stopped_first) {
      ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    }
    ASSERT_TRUE(g.sink->WaitForEndOfStream(1, 20s));

    const CaptureRecord r = g.sink->Snapshot();
    ASSERT_FALSE(r.segments.empty());
    const ReceivedSegment& segment = r.segments.back();
    EXPECT_EQ(segment.start, seek.start);
    EXPECT_EQ(segment.rate, 1.0);
    const std::size_t position = CbrSeekPosition(m_file.bytes.size(), m_file.first_frame, kBitrate,
                                                 static_cast<std::uint32_t>(seek.start / 10000));
    ExpectCbrPeriod(r, segment.first_sample, m_file.bytes, position, kBytesPerSecond);
    if (!seek.stopped_first) {
      EXPECT_GE(r.begin_flushes, 1) << "a seek while running flushes downstream";
      EXPECT_EQ(r.begin_flushes, r.end_flushes);
    }
    if (seek.hold_at) {
      // What came before the seek is the stream's start, as delivered before the sink held.
      ASSERT_GE(segment.first_sample, seek.hold_at);
      ExpectPrefix(r, m_file.bytes, m_file.first_frame, segment.first_sample);
    }
  }
  ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
}

// A stop given through the graph ends the stream at the first sample that reaches it; a new worker
// (after the graph stops) goes back to the duration as the stop.
TEST_F(OurPinToOurSink, AStopThroughTheGraphEndsTheStreamThereUntilTheGraphStops) {
  DirectGraph g(kCbrFile);
  ASSERT_TRUE(g.ready());
  ASSERT_EQ(g.graph.SetNoClock(), S_OK);
  g.RunToEnd(1);

  g.sink->Clear();
  LONGLONG start = 0, stop = 10000000;
  ASSERT_EQ(g.graph.Seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                           AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_TRUE(g.sink->WaitForEndOfStream(1, 20s));
  CaptureRecord r = g.sink->Snapshot();
  ASSERT_FALSE(r.segments.empty());
  EXPECT_EQ(r.segments.back().start, 0);
  EXPECT_EQ(r.segments.back().stop, stop);
  // 8192-byte samples of 0.512 s: the second one reaches 1 s.
  const std::size_t first = r.segments.back().first_sample;
  ASSERT_EQ(r.samples.size() - first, 2u);
  const auto audio = m_file.bytes.begin() + static_cast<std::ptrdiff_t>(m_file.first_frame);
  EXPECT_TRUE(BytesFrom(r, first) == std::vector<std::uint8_t>(audio, audio + 16384));
  EXPECT_EQ(r.samples.back().end, 10240000);

  ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
  g.sink->Clear();
  g.RunToEnd(1);
  r = g.sink->Snapshot();
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].stop, m_file.duration);
  ExpectCbrPeriod(r, 0, m_file.bytes, m_file.first_frame, kBytesPerSecond);
  ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
}

TEST_F(OurPinToOurSink, StopPauseRunCyclesAndASecondGraph) {
  DirectGraph g(kCbrFile);
  ASSERT_TRUE(g.ready());
  ASSERT_EQ(g.graph.SetNoClock(), S_OK);

  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    g.sink->Clear();
    ASSERT_TRUE(SUCCEEDED(g.graph.Pause()));
    g.RunToEnd(1);
    ASSERT_TRUE(SUCCEEDED(g.graph.Pause()));
    ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
    // The graph manager puts the source back to the current position when it stops; without a clock that
    // is 0, so every cycle plays the whole stream again.
    const CaptureRecord r = g.sink->Snapshot();
    ASSERT_FALSE(r.segments.empty());
    EXPECT_EQ(r.segments.front().start, 0);
    ExpectCbrPeriod(r, r.segments.front().first_sample, m_file.bytes, m_file.first_frame, kBytesPerSecond);
    EXPECT_EQ(r.end_of_streams, 1);
  }

  // A second graph in the same process while the first one still holds its filter.
  DirectGraph second(L"l3_64k_22050_1.mp3");
  ASSERT_TRUE(second.ready());
  auto control = second.graph.Control();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->SetHighPriority(false), S_OK);
  ASSERT_EQ(second.graph.SetNoClock(), S_OK);
  second.RunToEnd(1);
  ASSERT_TRUE(SUCCEEDED(second.graph.Stop()));
  const std::vector<std::uint8_t> other = ReadHostFile(MediaPath(L"l3_64k_22050_1.mp3"));
  const CaptureRecord r = second.sink->Snapshot();
  ExpectCbrPeriod(r, 0, other, Id3TagEnd(other), 64000 / 8);

  // The first graph still plays.
  g.sink->Clear();
  g.RunToEnd(1);
  ASSERT_TRUE(SUCCEEDED(g.graph.Stop()));
  EXPECT_EQ(BytesFrom(g.sink->Snapshot(), 0).size(), m_file.bytes.size() - m_file.first_frame);
}

TEST(PcmLoad, DeliversTheRawBytesInTheGivenFormat) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 44100;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 44100 * 4;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 4;
  mt.cbFormat = sizeof wf;
  mt.pbFormat = reinterpret_cast<BYTE*>(&wf);

  WineGraph graph;
  ASSERT_EQ(graph.status(), S_OK);
  ASSERT_EQ(graph.Load(MediaPath(L"pcm_44100_2.raw"), &mt), S_OK);
  auto sink = graph.AddSink(IsPcmType);
  ASSERT_TRUE(sink);
  ASSERT_EQ(graph.graph()->ConnectDirect(graph.SourcePin().Get(), sink->InputPin(), nullptr), S_OK);
  AM_MEDIA_TYPE connected{};
  ASSERT_TRUE(sink->ConnectedType(&connected));
  const WAVEFORMATEX* got = WaveFormat(connected);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->nSamplesPerSec, 44100u);
  EXPECT_EQ(got->nChannels, 2);
  EXPECT_EQ(got->wBitsPerSample, 16);
  EXPECT_EQ(got->nBlockAlign, 4);
  FreeMediaType(connected);

  ASSERT_EQ(graph.SetNoClock(), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  ASSERT_TRUE(sink->WaitForEndOfStream(1, 20s));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));

  const CaptureRecord r = sink->Snapshot();
  EXPECT_TRUE(r.bytes == ReadHostFile(MediaPath(L"pcm_44100_2.raw"))) << "the raw file from its first byte";
  ASSERT_FALSE(r.samples.empty());
  EXPECT_TRUE(r.samples.front().discontinuity);
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    EXPECT_LE(r.samples[i].length, 44100u) << "a quarter of a second at most";
    EXPECT_EQ(r.samples[i].length % 4, 0u) << "whole blocks";
    if (i > 0) {
      EXPECT_EQ(r.samples[i].start, r.samples[i - 1].end) << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::wintest
