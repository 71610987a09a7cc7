#include "reader/mpeg_audio_reader.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/mpeg_bytes.h"
#include "support/temp_file.h"

namespace {

using namespace quorvel::test::craft;
using quorvel::test::TempFile;

constexpr DWORD kMpeg1Layer3 = 0xFFFB9064;  // 128000 bit/s, 44100 Hz, 417 bytes

DWORD Position(CMpegAudioReader& reader) { return reader.Seek(0, FILE_CURRENT); }

// A whole file to follow by hand: 1000000 bytes, a 267-byte ID3v2 tag (10-byte header, 257 of body), then
// 128 kbit/s MPEG-1 Layer III frames at 44100 Hz: a constant-bitrate stream of 62 whole seconds.
Bytes MillionByteCbrFile() {
  Bytes bytes = Id3(0, 0, 2, 1, 257);
  while (bytes.size() < 1000000) Append(bytes, Frame(kMpeg1Layer3));
  bytes.resize(1000000);
  return bytes;
}

TEST(AudioReader, ClosedReaderRefusesFileWork) {
  CMpegAudioReader reader;
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.GetMode(), ReaderMode::Cbr);
  EXPECT_EQ(reader.GetFrameHeader(), 0u);
  EXPECT_EQ(reader.GetFirstFrameOffset(), 0u);
  EXPECT_EQ(reader.IsEndOfFile(), 0);
  EXPECT_FALSE(reader.HasSyncWord());

  BYTE buffer[16];
  DWORD cbRead = 12345;
  EXPECT_FALSE(reader.Read(buffer, sizeof buffer, &cbRead));
  EXPECT_EQ(cbRead, 12345u);
  EXPECT_EQ(reader.Seek(0, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_FALSE(reader.SeekToTime(0));
  DWORD seconds = 77;
  EXPECT_FALSE(reader.GetDuration(&seconds));
  EXPECT_EQ(seconds, 77u);
  EXPECT_FALSE(reader.FindFirstFrame());
  EXPECT_TRUE(reader.Close());
  // No header word yields no bitrate: no time for any bytes.
  EXPECT_EQ(reader.GetTimeOfBytes(16000), 0.0);

  // The decoders read the word 0 (MPEG-2.5, reserved layer, bitrate index 0): what it cannot give
  // leaves the output as it was.
  DWORD bitrate = 7;
  WORD length = 7;
  EXPECT_FALSE(reader.GetBitrate(&bitrate));
  EXPECT_FALSE(reader.GetFrameLength(&length));
  EXPECT_EQ(bitrate, 7u);
  EXPECT_EQ(length, 7u);
  DWORD rate = 0;
  WORD channels = 0, padding = 9;
  EXPECT_TRUE(reader.GetSampleRate(&rate));
  EXPECT_EQ(rate, 11025u);
  EXPECT_TRUE(reader.GetChannels(&channels));
  EXPECT_EQ(channels, 2u);
  EXPECT_TRUE(reader.GetPaddingSize(&padding));
  EXPECT_EQ(padding, 0u);
}

TEST(AudioReader, OpenOfAMissingFileLeavesTheReaderClosed) {
  TempFile present(Bytes{1, 2, 3});
  CMpegAudioReader reader;
  EXPECT_FALSE(reader.Open((present.Dir() / "absent.mp3").wstring().c_str()));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(reader.Open(present.Dir().wstring().c_str()));  // a folder is no file
  EXPECT_FALSE(reader.IsOpen());
  ASSERT_TRUE(reader.Open(present.Wide().c_str()));
  EXPECT_EQ(Position(reader), 0u);
  EXPECT_TRUE(reader.Close());
  EXPECT_FALSE(reader.IsOpen());
}

TEST(AudioReader, CbrMillionByteFileByHand) {
  TempFile file(MillionByteCbrFile());
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  EXPECT_EQ(reader.GetFirstFrameOffset(), 267u);
  EXPECT_EQ(reader.GetFrameHeader(), kMpeg1Layer3);
  EXPECT_EQ(reader.GetMode(), ReaderMode::Cbr);
  EXPECT_EQ(Position(reader), 267u);

  DWORD seconds = 0;
  ASSERT_TRUE(reader.GetDuration(&seconds));
  EXPECT_EQ(seconds, 62u);  // 999733 / 16000

  // Whole seconds x 999733 / 62, after the first frame's offset.
  struct Case {
    DWORD ms, position;
  };
  const Case cases[] = {{30500, 484008}, {999, 267}, {0, 267}, {62000, 1000000}, {1000, 267 + 16124}};
  for (const Case& c : cases) {
    ASSERT_TRUE(reader.SeekToTime(c.ms));
    EXPECT_EQ(Position(reader), c.position) << c.ms << " ms";
  }
  EXPECT_EQ(reader.IsEndOfFile(), 0);

  // Beyond the end: the next read delivers nothing and marks the end of the file.
  ASSERT_TRUE(reader.SeekToTime(70000));
  EXPECT_EQ(Position(reader), 1128997u);
  BYTE buffer[64];
  DWORD cbRead = 99;
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &cbRead));
  EXPECT_EQ(cbRead, 0u);
  EXPECT_EQ(reader.IsEndOfFile(), 1);
  ASSERT_TRUE(reader.SeekToTime(0));
  EXPECT_EQ(reader.IsEndOfFile(), 1);  // a seek does not clear it
  // 40 hours: 144000 s x 999733 / 62 lies beyond what a 32-bit move reaches; the file goes to its end
  // rather than staying at the first frame.
  ASSERT_TRUE(reader.SeekToTime(144000000));
  EXPECT_EQ(Position(reader), 1000000u);
  EXPECT_TRUE(reader.Close());
  EXPECT_EQ(reader.IsEndOfFile(), 0);
}

TEST(AudioReader, ReadsCountWhatWasDelivered) {
  Bytes bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  TempFile file(bytes);
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  BYTE buffer[600];
  DWORD cbRead = 0;
  ASSERT_TRUE(reader.Read(buffer, 600, &cbRead));
  EXPECT_EQ(cbRead, 600u);
  EXPECT_EQ(std::memcmp(buffer, bytes.data(), 600), 0);
  ASSERT_TRUE(reader.Read(buffer, 600, &cbRead));
  EXPECT_EQ(cbRead, 400u);
  EXPECT_EQ(reader.IsEndOfFile(), 0);  // a short count is not the end
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + 600, 400), 0);
  ASSERT_TRUE(reader.Read(buffer, 600, nullptr));  // the count is optional
  EXPECT_EQ(reader.IsEndOfFile(), 1);
  EXPECT_EQ(reader.Seek(10, FILE_BEGIN), 10u);
  EXPECT_EQ(reader.Seek(-5, FILE_END), 995u);
  EXPECT_EQ(reader.Seek(-996, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(Position(reader), 995u);
  reader.Close();
}

TEST(AudioReader, CbrTimeOfBytesNeedsOnlyTheHeader) {
  TempFile file(Frames(kMpeg1Layer3, 40));
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  reader.Close();
  EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(16000), 1.0);
  EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(4180), 0.26125);
  EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(0), 0.0);
}

TEST(AudioReader, CbrStreamShorterThanOneSecond) {
  // 10 frames of 417 bytes: 4170 bytes at 16000 bytes per second, so no whole second.
  TempFile file(Frames(kMpeg1Layer3, 10));
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  DWORD seconds = 9;
  ASSERT_TRUE(reader.GetDuration(&seconds));
  EXPECT_EQ(seconds, 0u);
  struct Case {
    DWORD ms, position;
  };
  const Case cases[] = {{0, 0}, {999, 0}, {1500, 16000}, {4294967295u, static_cast<DWORD>(4294967ull * 16000)}};
  for (const Case& c : cases) {
    ASSERT_TRUE(reader.SeekToTime(c.ms));
    if (c.position <= 0x7FFFFFFF) EXPECT_EQ(Position(reader), c.position) << c.ms;
  }
  reader.Close();
}

TEST(AudioReader, PcmFormatIsCopiedAsItsFixedPartOnly) {
  CMpegAudioReader reader;
  EXPECT_FALSE(reader.SetPcmFormat(nullptr));
  EXPECT_FALSE(reader.IsPcm());

  // A format whose cbSize announces extra bytes that are not there: exactly 18 bytes may be read.
  auto block = std::make_unique<BYTE[]>(sizeof(WAVEFORMATEX));
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 22};
  std::memcpy(block.get(), &format, sizeof format);
  ASSERT_TRUE(reader.SetPcmFormat(reinterpret_cast<const WAVEFORMATEX*>(block.get())));
  ASSERT_TRUE(reader.IsPcm());
  EXPECT_EQ(std::memcmp(reader.GetPcmFormat(), &format, sizeof format), 0);
  const WAVEFORMATEX* kept = reader.GetPcmFormat();

  WAVEFORMATEX other{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  ASSERT_TRUE(reader.SetPcmFormat(&other));
  EXPECT_EQ(reader.GetPcmFormat(), kept);  // one block for the reader's life
  EXPECT_EQ(reader.GetPcmFormat()->nSamplesPerSec, 8000u);
}

TEST(AudioReader, PcmDurationSeeksAndTimes) {
  struct Case {
    WAVEFORMATEX format;
    std::size_t fileBytes;
    DWORD seconds;
    DWORD ms;
    DWORD position;  // ms * bytes per second / 1000, down to a whole block
    DWORD cbRead;
    double readSeconds;
  };
  const Case cases[] = {
      {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, 1764000, 10, 1001, 176576, 17640, 0.1},
      // Three 16-bit channels: 7 ms is 926.1 bytes, down to 924 (a whole 6-byte block).
      {{WAVE_FORMAT_PCM, 3, 22050, 132300, 6, 16, 0}, 132300 * 2 + 5, 2, 7, 924, 13230, 0.1},
      // No block alignment: the byte itself.
      {{WAVE_FORMAT_PCM, 1, 8000, 8000, 0, 8, 0}, 8000 * 3, 3, 1333, 10664, 4000, 0.5},
      // No bytes per second: duration and times are 0, every time is the start.
      {{WAVE_FORMAT_PCM, 2, 44100, 0, 4, 16, 0}, 4000, 0, 5000, 0, 4000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.nAvgBytesPerSec << " bytes/s");
    TempFile file(Bytes(c.fileBytes, 0xFF));  // sync bytes everywhere: PCM never searches
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_TRUE(reader.SetPcmFormat(&c.format));
    ASSERT_EQ(reader.Seek(3, FILE_BEGIN), 3u);
    ASSERT_TRUE(reader.FindFirstFrame());
    EXPECT_EQ(Position(reader), 3u);
    EXPECT_EQ(reader.GetFrameHeader(), 0u);
    EXPECT_FALSE(reader.HasSyncWord());
    DWORD seconds = 99;
    ASSERT_TRUE(reader.GetDuration(&seconds));
    EXPECT_EQ(seconds, c.seconds);
    ASSERT_TRUE(reader.SeekToTime(c.ms));
    EXPECT_EQ(Position(reader), c.position);
    EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(c.cbRead), c.readSeconds);
    reader.Close();
  }
}

TEST(AudioReader, PcmTimeBeyondAnyReachablePositionEndsTheFile) {
  TempFile file(Bytes(1000, 0));
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 8, 192000, 6144000, 32, 32, 0};
  ASSERT_TRUE(reader.SetPcmFormat(&format));
  // 4294967295 ms at 6144000 bytes/s lies far past 2^32: its low bits must not land inside the file.
  ASSERT_TRUE(reader.SeekToTime(0xFFFFFFFFu));
  EXPECT_EQ(Position(reader), 1000u);
  DWORD cbRead = 1;
  BYTE buffer[8];
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &cbRead));
  EXPECT_EQ(cbRead, 0u);
  reader.Close();
}

// A Xing stream: MPEG-1 Layer III 44100 Hz stereo, 100 frames of 417 bytes, TOC spread evenly.
Bytes XingFile(DWORD flags, std::size_t prefix) {
  Bytes bytes(prefix, 0);
  Bytes first = Frame(kMpeg1Layer3);
  PutXing(first, 36, flags, 100, 41700, [](int i) { return static_cast<BYTE>(i * 256 / 100); }, 0);
  Append(bytes, first);
  Append(bytes, Frames(kMpeg1Layer3, 99));
  return bytes;
}

TEST(AudioReader, XingStreamConvertsThroughItsTable) {
  for (DWORD flags : {DWORD{0x7}, DWORD{0x0}}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    // With no fields at all the file itself gives byte count (41700) and frame count (41700 / 417).
    TempFile file(XingFile(flags, 100));
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    EXPECT_EQ(reader.GetMode(), ReaderMode::Xing);
    EXPECT_EQ(reader.GetFirstFrameOffset(), 100u);
    EXPECT_EQ(reader.GetXing().Data()->dwBytes, 41700u);
    EXPECT_EQ(reader.GetXing().Data()->dwFrames, 100u);
    DWORD seconds = 0;
    ASSERT_TRUE(reader.GetDuration(&seconds));
    EXPECT_EQ(seconds, 2u);  // 100 * 1152 / 44100 = 2.61

    // Half the time lies at half the bytes (TOC[50] = 128), after the first frame's offset.
    const auto halfMs = static_cast<DWORD>(100 * 1152 * 1000 / 44100 / 2);
    ASSERT_TRUE(reader.SeekToTime(halfMs));
    EXPECT_NEAR(static_cast<double>(Position(reader)), 100 + 41700 / 2, 420);

    // The time of the bytes just read: the difference of the table times at both ends.
    ASSERT_TRUE(reader.SeekToTime(0));
    BYTE buffer[8192];
    DWORD cbRead = 0;
    ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &cbRead));
    ASSERT_EQ(cbRead, 8192u);
    const double expected = static_cast<float>(reader.GetXing().ByteToTime(8192)) - reader.GetXing().ByteToTime(0);
    EXPECT_DOUBLE_EQ(reader.GetTimeOfBytes(cbRead), expected);
    EXPECT_NEAR(reader.GetTimeOfBytes(cbRead), 8192.0 / 41700 * 2.6122, 0.03);
    reader.Close();
    EXPECT_EQ(reader.GetTimeOfBytes(cbRead), 0.0);  // needs the open file
  }
}

// The span of every read is the difference of the table times at its ends (none where the table puts
// both at one time, past entry 99), whatever came before it: reads of odd sizes front to back, a seek
// by time, a move by bytes, a read that delivers nothing, and another file with another table read by
// the same reader. The expected positions are counted here from the reads themselves.
TEST(AudioReader, XingSpanOfEveryReadIsTheTableTimeOfItsEnds) {
  const auto xing = [](const std::function<BYTE(int)>& toc) {
    Bytes bytes(100, 0);
    Bytes first = Frame(kMpeg1Layer3);
    PutXing(first, 36, 0x7, 100, 41700, toc, 0);
    Append(bytes, first);
    Append(bytes, Frames(kMpeg1Layer3, 99));
    return bytes;
  };
  TempFile even(xing([](int i) { return static_cast<BYTE>(i * 256 / 100); }));
  TempFile skewed(xing([](int i) { return static_cast<BYTE>(i * i * 255 / 9801); }));
  CMpegAudioReader reader;
  BYTE buffer[8192];
  DWORD position = 0;  // from the first frame
  const auto readAndCheck = [&](DWORD cbToRead) {
    DWORD cbRead = 0;
    ASSERT_TRUE(reader.Read(buffer, cbToRead, &cbRead));
    position += cbRead;
    const CXingHeader& table = reader.GetXing();
    const double start = table.ByteToTime(position - cbRead), end = table.ByteToTime(position);
    const double expected = end > start ? std::max(0.0, static_cast<float>(end) - start) : 0;
    EXPECT_EQ(reader.GetTimeOfBytes(cbRead), expected) << "span ending at " << position;
  };
  for (const TempFile* file : {&even, &skewed, &even}) {
    ASSERT_TRUE(reader.Open(file->Wide().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    ASSERT_EQ(reader.GetMode(), ReaderMode::Xing);
    // The first read starts where the last one of the file before ended (at 6000, below).
    ASSERT_EQ(reader.Seek(100 + 6000, FILE_BEGIN), 6100u);
    position = 6000;
    readAndCheck(2000);
    ASSERT_TRUE(reader.SeekToTime(0));
    position = 0;
    for (DWORD cb : {1000u, 3333u, 77u, 8192u, 1u}) readAndCheck(cb);
    ASSERT_TRUE(reader.SeekToTime(1500));
    position = Position(reader) - 100;
    for (DWORD cb : {4000u, 4000u}) readAndCheck(cb);
    // On to the end: the last reads deliver less, then nothing.
    while (!reader.IsEndOfFile()) readAndCheck(8192);
    EXPECT_EQ(position, 41700u);
    // Back to where the first read of the file ended, and a read from there to 6000.
    ASSERT_EQ(reader.Seek(100 + 1000, FILE_BEGIN), 1100u);
    position = 1000;
    readAndCheck(5000);
    reader.Close();
  }
}

TEST(AudioReader, ZeroByteCountFromTheFileFaultsNoConversion) {
  TempFile file(XingFile(0x3, 0));
  Bytes bytes = XingFile(0x3, 0);
  Put(bytes, 48, 0, 4);  // byte count field
  file.Write(bytes);
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  ASSERT_EQ(reader.GetMode(), ReaderMode::Xing);
  ASSERT_EQ(reader.GetXing().Data()->dwBytes, 0u);
  DWORD seconds = 0;
  ASSERT_TRUE(reader.GetDuration(&seconds));
  EXPECT_EQ(seconds, 2u);
  for (DWORD ms : {0u, 1000u, 5000u}) {
    ASSERT_TRUE(reader.SeekToTime(ms));
    EXPECT_EQ(Position(reader), 0u);
  }
  EXPECT_GE(reader.GetTimeOfBytes(0), 0.0);
  reader.Close();
}

}  // namespace
