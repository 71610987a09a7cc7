// Exact timing through the filter and its pin: the duration against ffprobe on every encoder-made
// fixture, sample times at the frames, and where a seek puts the stream, its segment and its reported
// position. The frames are found by a walk of the test's own over the encoders' files (which hold
// nothing between frames), so the expectations do not come from the index under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "fixtures/media.h"
#include "graph_playback.h"
#include "mpeg/frame_header.h"

namespace quorvel::test {
namespace {

namespace mp = quorvel::mpeg;

// The audio frames of a file from its first frame on; an encoder's header frame (Xing or Info after
// the side information, VBRI at byte 36) plays nothing and is not among them.
struct Frames {
  std::vector<std::uint64_t> offsets, lengths;
  DWORD rate = 0, samples = 0;

  REFERENCE_TIME TimeOf(std::uint64_t index) const {
    return static_cast<REFERENCE_TIME>(index * samples * 10000000ull / rate);
  }
  REFERENCE_TIME Duration() const { return TimeOf(offsets.size()); }
  // The time at a byte: its frame's start and the part of the frame before it, in seconds.
  double SecondsAt(std::uint64_t at) const {
    const double frame = static_cast<double>(samples) / rate;
    if (offsets.empty() || at <= offsets.front()) return 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (at < offsets[i] + lengths[i]) return (i + static_cast<double>(at - offsets[i]) / lengths[i]) * frame;
    }
    return offsets.size() * frame;
  }
  // The frame that plays at a time: the last whose start is not after it.
  std::size_t FrameAt(REFERENCE_TIME rt) const {
    std::size_t k = 0;
    while (k + 1 < offsets.size() && TimeOf(k + 1) <= rt) ++k;
    return k;
  }
};

bool IsHeaderFrame(const std::vector<std::uint8_t>& b, std::uint64_t at, DWORD h) {
  const bool mpeg1 = ((h >> 19) & 3) == 3, mono = ((h >> 6) & 3) == 3;
  const std::uint64_t side = mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  auto says = [&](std::uint64_t o, const char* tag) {
    return at + o + 4 <= b.size() && std::memcmp(&b[at + o], tag, 4) == 0;
  };
  return says(36, "VBRI") || says(side, "Xing") || says(side, "Info");
}

Frames WalkFrames(const std::vector<std::uint8_t>& b, std::uint64_t first) {
  Frames f;
  const DWORD h0 = mp::HeaderWordAt(&b[first]);
  f.rate = mp::SampleRateOf(h0).value_or(0);
  f.samples = mp::SamplesPerFrameOf(h0).value_or(0);
  for (std::uint64_t at = first; at + 4 <= b.size();) {
    const DWORD h = mp::HeaderWordAt(&b[at]);
    if (!mp::IsValidHeader(h) || (h & 0xFFFE0C00u) != (h0 & 0xFFFE0C00u)) break;
    const std::uint64_t len = mp::FrameLengthOf(h).value_or(0);
    if (len == 0 || at + len > b.size()) break;
    if (!(at == first && IsHeaderFrame(b, at, h))) {
      f.offsets.push_back(at);
      f.lengths.push_back(len);
    }
    at += len;
  }
  return f;
}

std::vector<MediaFile> EncoderFiles() {
  std::vector<MediaFile> out;
  for (const MediaFile& f : MediaOfKind("mpeg")) {
    if (f.Text("ffprobe_agrees") == "1" && f.Has("ffprobe_duration")) out.push_back(f);
  }
  return out;
}

TEST(MpegSourceExact, DurationIsTheFramesAndWithinAFrameOfFfprobe) {
  const std::vector<MediaFile> files = EncoderFiles();
  ASSERT_GE(files.size(), 8u) << "no encoder media in " << MediaDir();
  for (const MediaFile& f : files) {
    SCOPED_TRACE(f.Name());
    const std::vector<std::uint8_t> bytes = ReadBytes(MediaPath(f));
    const Frames frames = WalkFrames(bytes, f.Number("first_frame_offset"));
    PlaybackOptions options;
    options.exactTiming = true;
    Playback playback(MediaPath(f), options);
    REFERENCE_TIME duration = 0, stop = 0;
    ASSERT_EQ(playback.m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, frames.Duration());
    const double frame = static_cast<double>(frames.samples) / frames.rate;
    EXPECT_LE(std::fabs(duration / 1e7 - f.Real("ffprobe_duration")), frame)
        << duration / 1e7 << " s against ffprobe's " << f.Real("ffprobe_duration");
    ASSERT_EQ(playback.Connect(), S_OK);
    ASSERT_EQ(playback.m_graph->Pause(), S_OK);
    EXPECT_EQ(playback.m_seeking->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, duration);
  }
}

// Every sample's start is the time of its first byte by the frames, to the truncation of the sample
// lengths (one unit a sample); the stream ends at the duration.
TEST(MpegSourceExact, SampleTimesFollowTheFrames) {
  std::vector<MediaFile> files = EncoderFiles();
  ASSERT_FALSE(files.empty());
  for (const MediaFile& f : files) {
    if (f.Text("mode") == "vbri") continue;  // crafted, not an encoder's
    SCOPED_TRACE(f.Name());
    const std::vector<std::uint8_t> bytes = ReadBytes(MediaPath(f));
    const std::uint64_t first = f.Number("first_frame_offset");
    const Frames frames = WalkFrames(bytes, first);
    PlaybackOptions options;
    options.exactTiming = true;
    Playback playback(MediaPath(f), options);
    ASSERT_EQ(playback.Connect(), S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::uint64_t at = first;
    int n = 0;
    REFERENCE_TIME rtEnd = 0;
    for (const host::SinkEvent& e : playback.m_trace.Events()) {
      if (e.kind != host::SinkEventKind::Sample) continue;
      const double expected = frames.SecondsAt(at) * 1e7;
      ASSERT_LE(std::fabs(static_cast<double>(e.rtStart) - expected), n + 1.0) << "sample " << n << " at byte " << at;
      at += static_cast<std::uint64_t>(e.cbData);
      rtEnd = e.rtStop;
      ++n;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_LE(std::llabs(rtEnd - frames.Duration()), n + 1);
  }
}

// A seek starts the stream at the frame that plays at the asked time: that frame's bytes come first,
// the segment starts at its time, and the current position is its time, whether the graph was stopped
// or paused when the seek came.
TEST(MpegSourceExact, ASeekStartsAtTheFrameAndReportsItsTime) {
  std::optional<MediaFile> vbr;
  for (const MediaFile& f : EncoderFiles()) {
    if (f.Name() == "mpeg1_l3_vbr_xing.mp3") vbr = f;
  }
  ASSERT_TRUE(vbr);
  const std::vector<std::uint8_t> bytes = ReadBytes(MediaPath(*vbr));
  const Frames frames = WalkFrames(bytes, vbr->Number("first_frame_offset"));
  PlaybackOptions options;
  options.exactTiming = true;
  options.sink.bHoldWhilePaused = true;
  Playback playback(MediaPath(*vbr), options);
  DWORD caps = 0;
  ASSERT_EQ(playback.m_seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x3Fu) << "the current position among the capabilities";
  ASSERT_EQ(playback.Connect(), S_OK);

  auto expectSegmentAt = [&](REFERENCE_TIME asked) {
    const std::size_t k = frames.FrameAt(asked);
    const auto segments = playback.m_bytes.Segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().rtStart, frames.TimeOf(k));
    const std::vector<std::uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(frames.offsets[k]), bytes.end());
    EXPECT_TRUE(segments.back().bytes == tail) << "the bytes from frame " << k;
  };

  // Stopped: 2.3 s, a time inside a frame; and a frame's own time, which names that frame.
  for (REFERENCE_TIME asked : {REFERENCE_TIME{23000000}, frames.TimeOf(77)}) {
    SCOPED_TRACE(asked);
    playback.ClearRecords();
    ASSERT_EQ(playback.m_graph->Stop(), S_OK);
    REFERENCE_TIME start = asked, now = -1;
    ASSERT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(playback.m_seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_EQ(now, frames.TimeOf(frames.FrameAt(asked)));
    ASSERT_TRUE(playback.PlayToEnd());
    expectSegmentAt(asked);
    EXPECT_EQ(playback.m_seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_LE(std::llabs(now - frames.Duration()), 100) << "at the end the position is the duration";
  }

  // Paused, the worker caught in a delivery the sink holds until it runs: the position after the seek is
  // the frame's time, or that and the new period's first sample once the worker has read it.
  ASSERT_EQ(playback.m_graph->Stop(), S_OK);
  playback.ClearRecords();
  ASSERT_EQ(playback.m_graph->Pause(), S_OK);
  REFERENCE_TIME start = 41234567, now = -1;
  ASSERT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(playback.m_seeking->GetCurrentPosition(&now), S_OK);
  ASSERT_EQ(playback.m_graph->Run(), S_OK);
  ASSERT_TRUE(playback.WaitForEnd());
  expectSegmentAt(start);
  const REFERENCE_TIME frame = frames.TimeOf(frames.FrameAt(start));
  REFERENCE_TIME firstLength = -1;
  bool bInSegment = false;
  for (const host::SinkEvent& e : playback.m_trace.Events()) {
    if (e.kind == host::SinkEventKind::NewSegment) bInSegment = e.rtStart == frame;
    if (bInSegment && e.kind == host::SinkEventKind::Sample) {
      firstLength = e.rtStop - e.rtStart;
      break;
    }
  }
  EXPECT_TRUE(now == frame || now == frame + firstLength) << now << " against the frame's " << frame;
}

TEST(MpegSourceExact, OffKeepsTheSpecifiedAnswers) {
  std::vector<MediaFile> files = EncoderFiles();
  ASSERT_FALSE(files.empty());
  Playback playback(MediaPath(files.front()));
  DWORD caps = 0;
  LONGLONG now = 0;
  EXPECT_EQ(playback.m_seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  EXPECT_EQ(playback.m_seeking->GetCurrentPosition(&now), E_NOTIMPL);
}

}  // namespace
}  // namespace quorvel::test
