// The reader over the generated media: every fact the manifest states, and a read to the end whose
// sample times add up to the stream's duration.
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "fixtures/media.h"
#include "reader/mpeg_audio_reader.h"

namespace {

using quorvel::test::MediaFile;

// The strings must match the manifest's "mode" text exactly. A mode without a case yields "?" and
// shows up as a mismatch.
const char* ModeName(ReaderMode mode) {
  switch (mode) {
    case ReaderMode::Cbr: return "cbr";
    case ReaderMode::Vbri: return "vbri";
    case ReaderMode::Xing: return "xing";
  }
  return "?";
}

// Bits 19 and 20 of the header word hold the version. In 0xFFFB9064 they are 3, MPEG-1; in a word
// starting 0xFFF3 they are 2, MPEG-2. The value 1 is the reserved one.
const char* VersionName(DWORD header) {
  switch ((header >> 19) & 3) {
    case 3: return "MPEG-1";
    case 2: return "MPEG-2";
    case 0: return "MPEG-2.5";
  }
  return "reserved";
}

// The MPEG test below loops over the manifest without checking that it found anything, so with no
// media it would pass having tested nothing; this test fails instead.
TEST(ReaderMedia, TheManifestIsThere) {
  ASSERT_FALSE(quorvel::test::LoadManifest().empty()) << "no media in " << quorvel::test::MediaDir();
}

TEST(ReaderMedia, MpegFilesGiveTheirFacts) {
  for (const MediaFile& file : quorvel::test::MediaOfKind("mpeg")) {
    SCOPED_TRACE(file.Name());
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(quorvel::test::MediaPath(file).wstring().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    EXPECT_EQ(reader.GetFirstFrameOffset(), file.Number("first_frame_offset"));
    EXPECT_EQ(reader.GetFrameHeader(), file.Number("header"));
    EXPECT_STREQ(ModeName(reader.GetMode()), file.Text("mode").c_str());
    EXPECT_STREQ(VersionName(reader.GetFrameHeader()), file.Text("version").c_str());

    DWORD bitrate = 0, rate = 0;
    WORD channels = 0, samples = 0, length = 0;
    ASSERT_TRUE(reader.GetBitrate(&bitrate));
    ASSERT_TRUE(reader.GetSampleRate(&rate));
    ASSERT_TRUE(reader.GetChannels(&channels));
    ASSERT_TRUE(reader.GetSamplesPerFrame(&samples));
    ASSERT_TRUE(reader.GetFrameLength(&length));
    EXPECT_EQ(bitrate, file.Number("bitrate"));
    EXPECT_EQ(rate, file.Number("sample_rate"));
    EXPECT_EQ(channels, file.Number("channels"));
    EXPECT_EQ(samples, file.Number("samples_per_frame"));
    EXPECT_EQ(length, file.Number("frame_length"));

    DWORD seconds = 0;
    ASSERT_TRUE(reader.GetDuration(&seconds));
    EXPECT_EQ(seconds, file.Number("duration_seconds"));
    if (file.Text("ffprobe_agrees") == "1") {
      ASSERT_TRUE(file.Has("ffprobe_duration"));
      // The reader gives whole seconds, so the fraction is cut off rather than rounded: 2.61
      // compares as 2.
      EXPECT_EQ(seconds, static_cast<DWORD>(file.Real("ffprobe_duration")));
    }

    // Stream from the start: the times of the pieces add up to the playing time.
    ASSERT_TRUE(reader.SeekToTime(0));
    // Time 0 maps to the first frame, not to byte 0, so whatever precedes the stream is left out
    // of the total below.
    EXPECT_EQ(reader.Seek(0, FILE_CURRENT), file.Number("first_frame_offset"));
    static BYTE buffer[8192];
    double played = 0;
    DWORD cbRead = 0;
    unsigned long long total = 0;
    // The loop stops on a failed read as well as on an empty one; the end-of-file check after it
    // tells the two apart.
    while (reader.Read(buffer, sizeof buffer, &cbRead) && cbRead > 0) {
      total += cbRead;
      // This must directly follow the read it measures: in the table modes the result depends on
      // the current file position as well as on the count.
      played += reader.GetTimeOfBytes(cbRead);
    }
    EXPECT_EQ(reader.IsEndOfFile(), 1);
    EXPECT_EQ(total, file.Number("file_size") - file.Number("first_frame_offset"));
    // The bitrate is in bits per second, so 128000 means 16000 bytes per second.
    const double bytesDuration = static_cast<double>(total) / (bitrate / 8);
    // An independent tool's playing time where it gives one (it refuses some broken files).
    const double reference = file.Has("ffprobe_duration") ? file.Real("ffprobe_duration") : bytesDuration;
    if (reader.GetMode() == ReaderMode::Cbr) {
      // At a constant bitrate time is linear in bytes, so the pieces must match the whole up to
      // floating-point rounding.
      EXPECT_NEAR(played, bytesDuration, 1e-6);
    } else {
      // The tables end at 99 percent (Xing) or a segment early; within two percent of the stream.
      EXPECT_NEAR(played, reference, 0.02 * reference + 0.05);
    }

    // Half-way in time lies about half-way in bytes.
    const DWORD halfMs = static_cast<DWORD>(reference * 500);
    ASSERT_TRUE(reader.SeekToTime(halfMs));
    const double middle = file.Number("first_frame_offset") + static_cast<double>(total) / 2;
    // The margin is wide because a constant-bitrate seek works in whole seconds and a table seek
    // is only as fine as its entries.
    EXPECT_NEAR(reader.Seek(0, FILE_CURRENT), middle, 0.15 * static_cast<double>(total));
    reader.Close();
  }
}

TEST(ReaderMedia, FilesWithoutAStreamAreRefused) {
  const auto files = quorvel::test::MediaOfKind("none");
  ASSERT_FALSE(files.empty());
  for (const MediaFile& file : files) {
    SCOPED_TRACE(file.Name());
    CMpegAudioReader reader;
    // Opening succeeds because these are readable files; only the search may refuse them. It runs
    // to the end of the file, which sets the end flag, and leaves no candidate header behind.
    ASSERT_TRUE(reader.Open(quorvel::test::MediaPath(file).wstring().c_str()));
    EXPECT_FALSE(reader.FindFirstFrame());
    EXPECT_EQ(reader.GetFrameHeader(), 0u);
    EXPECT_EQ(reader.IsEndOfFile(), 1);
    reader.Close();
  }
}

TEST(ReaderMedia, PcmFilesPlayInTheirFormat) {
  const auto files = quorvel::test::MediaOfKind("pcm");
  ASSERT_FALSE(files.empty());
  for (const MediaFile& file : files) {
    SCOPED_TRACE(file.Name());
    unsigned rate = 0, channels = 0, bits = 0;
    // The manifest writes rate:channels:bits. For example, 44100:2:16 gives a block of 4 bytes and
    // 176400 bytes per second.
    ASSERT_EQ(std::sscanf(file.Text("pcm").c_str(), "%u:%u:%u", &rate, &channels, &bits), 3);
    const auto block = static_cast<WORD>(channels * bits / 8);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, static_cast<WORD>(channels), rate, rate * block, block,
                              static_cast<WORD>(bits), 0};
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(quorvel::test::MediaPath(file).wstring().c_str()));
    // Must come before FindFirstFrame: with a PCM format set no header search is made, whereas
    // otherwise the samples would be searched for a frame.
    ASSERT_TRUE(reader.SetPcmFormat(&format));
    ASSERT_TRUE(reader.FindFirstFrame());
    DWORD seconds = 0;
    ASSERT_TRUE(reader.GetDuration(&seconds));
    EXPECT_EQ(seconds, file.Number("duration_seconds"));
    ASSERT_TRUE(reader.SeekToTime(1000));
    // One second is a whole number of blocks, so rounding down to a block boundary does not change
    // the position.
    EXPECT_EQ(reader.Seek(0, FILE_CURRENT), rate * block);
    EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(rate * block / 2), 0.5);
    reader.Close();
  }
}

}  // namespace
