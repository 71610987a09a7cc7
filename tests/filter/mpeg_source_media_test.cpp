// Every generated media file through the filter: what Load reports, the type the pin offers, and the
// stream the sink receives, against the manifest's facts about the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/media.h"
#include "graph_playback.h"
#include "support/table_times.h"

namespace quorvel::test {
namespace {

// "RATE:CHANNELS:BITS" of a PCM row.
CMediaType PcmTypeOf(const std::string& text) {
  // "44100:2:16" gives 44100 Hz, 2 channels and 16 bits. A field that cannot be read stays 0.
  unsigned rate = 0, channels = 0, bits = 0;
  std::sscanf(text.c_str(), "%u:%u:%u", &rate, &channels, &bits);
  return PcmType(rate, static_cast<WORD>(channels), static_cast<WORD>(bits));
}

TEST(MpegSourceMedia, EveryFileLoadsAndStreamsFromItsFirstFrame) {
  const std::vector<MediaFile> files = LoadManifest();
  ASSERT_FALSE(files.empty()) << "no media in " << MediaDir();
  for (const MediaFile& f : files) {
    SCOPED_TRACE(f.Name());
    const std::filesystem::path path = MediaPath(f);
    if (f.Text("kind") == "none") {
      ComPtr<IBaseFilter> filter = NewFilter();
      EXPECT_EQ(FileSource(filter.Get())->Load(Wide(path).c_str(), nullptr), E_FAIL);
      EXPECT_FALSE(OutputPin(filter.Get()));
      continue;
    }
    const bool pcm = f.Text("kind") == "pcm";
    const CMediaType pcmType = pcm ? PcmTypeOf(f.Text("pcm")) : CMediaType();
    PlaybackOptions options;
    options.pmtLoad = pcm ? &pcmType : nullptr;
    Playback playback(path, options);
    ASSERT_EQ(playback.m_hrLoad, S_OK);

    REFERENCE_TIME duration = 0;
    EXPECT_EQ(playback.m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, static_cast<REFERENCE_TIME>(f.Number("duration_seconds")) * 10000000);

    ASSERT_EQ(playback.Connect(), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(playback.m_pin->ConnectionMediaType(&mt), S_OK);
    ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
    const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (pcm) {
      EXPECT_TRUE(mt == pcmType);
    } else {
      EXPECT_EQ(pwfx->nChannels, f.Number("channels"));
      EXPECT_EQ(pwfx->nSamplesPerSec, f.Number("sample_rate"));
      EXPECT_EQ(pwfx->nAvgBytesPerSec, f.Number("bitrate") / 8);
    }
    FreeMediaType(mt);

    ASSERT_TRUE(playback.PlayToEnd());
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    const size_t first = pcm ? 0 : f.Number("first_frame_offset");
    const auto segments = playback.m_bytes.Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(segments[0].bytes == std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end()));

    // The sample times add up to the stream's length: at least the whole seconds, less than one more. A
    // Xing table puts every byte past its entry 99 at 99 percent of the playing time.
    const std::vector<host::SinkEvent> events = playback.m_trace.Events();
    ASSERT_GE(events.size(), 3u);
    const host::SinkEvent& last = events[events.size() - 2];
    ASSERT_EQ(last.kind, host::SinkEventKind::Sample);
    EXPECT_EQ(last.cbData, 0) << "the read that meets the end gives an empty sample";
    const double seconds = static_cast<double>(last.rtStop) / 1e7;
    const double least = static_cast<double>(f.Number("duration_seconds")) * (f.Text("mode") == "xing" ? 0.99 : 1);
    EXPECT_GE(seconds, least - 0.01);
    EXPECT_LT(seconds, static_cast<double>(f.Number("duration_seconds")) + 1.0);
  }
}

// Every sample of a VBRI or Xing stream carries the times that the table's documented rule gives its
// bytes (TableTimes, plain loops over the file's own header). The files whose table segments each span
// several samples are the ones a stream read front to back meets in real life; the suite must have them.
TEST(MpegSourceMedia, TableStreamsCarryTheTimesOfTheirTables) {
  int longSegments = 0;
  for (const MediaFile& f : LoadManifest()) {
    if (f.Text("mode") != "xing" && f.Text("mode") != "vbri") continue;
    SCOPED_TRACE(f.Name());
    const std::filesystem::path path = MediaPath(f);
    const std::vector<std::uint8_t> file = ReadBytes(path);
    const std::optional<TableTimes> table = TableTimes::Read(file, f.Number("first_frame_offset"));
    ASSERT_TRUE(table.has_value()) << "a table stream whose table the expectation cannot read";

    Playback playback(path);
    ASSERT_EQ(playback.m_hrLoad, S_OK);
    ASSERT_EQ(playback.Connect(), S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<host::SinkEvent> samples;
    for (const host::SinkEvent& e : playback.m_trace.Events()) {
      if (e.kind == host::SinkEventKind::Sample) samples.push_back(e);
    }
    std::vector<long> sizes;
    for (const host::SinkEvent& e : samples) sizes.push_back(e.cbData);
    const auto expected = table->SampleTimes(sizes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].rtStart, expected[i].first) << "sample " << i << " of " << samples.size();
      ASSERT_EQ(samples[i].rtStop, expected[i].second) << "sample " << i << " of " << samples.size();
    }
    if (f.Name().find("long_segments") != std::string::npos) {
      ++longSegments;
      // Well over one sample a segment (a Xing percent, a VBRI entry). Past its entry 99 the Xing table
      // puts its last percent, three samples, at one time.
      EXPECT_GT(samples.size(), 250u);
      const auto still = std::count_if(samples.begin(), samples.end(),
                                       [](const host::SinkEvent& e) { return e.cbData > 0 && e.rtStart == e.rtStop; });
      EXPECT_GE(still, f.Text("mode") == "xing" ? 2 : 0);
    }
  }
  EXPECT_EQ(longSegments, 2);
}

}  // namespace
}  // namespace quorvel::test
