#include "mpeg/xing_header.h"

#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/mpeg_bytes.h"

namespace {

constexpr WORD kMpeg1 = 3, kMpeg2 = 2, kMpeg25 = 0, kReservedVersion = 1;
constexpr WORD kLayer1 = 3, kLayer2 = 2, kLayer3 = 1, kReservedLayer = 0;
constexpr WORD kStereo = 0, kJoint = 1, kDual = 2, kMono = 3;

using quorvel::test::craft::Put;
using quorvel::test::craft::PutXing;


// Frame bytes with a Xing header at `tag`, fields laid out by `flags`; optional fields hold recognisable
// values: frames 1000, bytes 1000000, TOC[i] = i * 2 + 1, quality 77.
std::vector<BYTE> XingFrame(std::size_t tag, DWORD flags, std::size_t size = 400) {
  std::vector<BYTE> bytes(size, 0);
  PutXing(bytes, tag, flags, 1000, 1000000, [](int i) { return static_cast<BYTE>(i * 2 + 1); }, 77);
  return bytes;
}

TEST(XingHeader, TagPositionDependsOnVersionAndChannelModeOnly) {
  struct Case {
    WORD version, layer, mode;
    std::size_t tag;
  };
  const Case cases[] = {
      {kMpeg1, kLayer3, kMono, 21},   {kMpeg1, kLayer3, kStereo, 36}, {kMpeg1, kLayer3, kJoint, 36},
      {kMpeg1, kLayer2, kDual, 36},   {kMpeg1, kLayer1, kMono, 21},   {kMpeg2, kLayer3, kMono, 13},
      {kMpeg2, kLayer3, kJoint, 21},  {kMpeg25, kLayer3, kMono, 13},  {kMpeg25, kLayer2, kStereo, 21},
      {kReservedVersion, kLayer3, kMono, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " mode " << c.mode);
    for (std::size_t tag : {13, 21, 36}) {
      CXingHeader xing;
      ASSERT_TRUE(xing.Configure(c.version, c.layer, 44100, c.mode));
      const std::vector<BYTE> frame = XingFrame(tag, 0xF);
      EXPECT_EQ(xing.Parse(frame.data(), frame.size()), tag == c.tag) << "tag at " << tag;
    }
  }
}

TEST(XingHeader, OptionalFieldsFollowTheFlagsWithoutGaps) {
  struct Case {
    DWORD flags;
    DWORD frames, bytes;
    BYTE toc0, toc99;
    DWORD quality;
  };
  // A field whose flag is clear keeps what the fresh record held: zero.
  const Case cases[] = {
      {0x0F, 1000, 1000000, 1, 199, 77}, {0x0D, 1000, 0, 1, 199, 77}, {0x0E, 0, 1000000, 1, 199, 77},
      {0x08, 0, 0, 0, 0, 77},            {0x04, 0, 0, 1, 199, 0},     {0xF0, 0, 0, 0, 0, 0},
      {0xFFFFFFF3, 1000, 1000000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kJoint));
    const std::vector<BYTE> frame = XingFrame(36, c.flags);
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
    const XingData* data = xing.Data();
    EXPECT_EQ(data->dwFlags, c.flags);
    EXPECT_EQ(data->dwFrames, c.frames);
    EXPECT_EQ(data->dwBytes, c.bytes);
    EXPECT_EQ(data->abToc[0], c.toc0);
    EXPECT_EQ(data->abToc[99], c.toc99);
    EXPECT_EQ(data->dwQuality, c.quality);
  }
}

TEST(XingHeader, OnlyTheExactTagCounts) {
  for (const char* tag : {"Info", "xing", "XING", "Xinf", "VBRI"}) {
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kStereo));
    std::vector<BYTE> frame = XingFrame(36, 0xF);
    std::memcpy(&frame[36], tag, 4);
    EXPECT_FALSE(xing.Parse(frame.data(), frame.size())) << tag;
  }
}

TEST(XingHeader, HeaderReachingPastTheBytesIsAbsent) {
  // Tag at 36 with all fields ends at 36 + 8 + 4 + 4 + 100 + 4 = 156.
  struct Case {
    DWORD flags;
    std::size_t end;
  };
  const Case cases[] = {{0x0, 44}, {0x1, 48}, {0x3, 52}, {0x7, 152}, {0xF, 156}, {0x8, 48}};
  for (const Case& c : cases) {
    const std::vector<BYTE> frame = XingFrame(36, c.flags, 200);
    for (std::size_t count : {std::size_t{0}, std::size_t{39}, c.end - 1, c.end}) {
      CXingHeader xing;
      ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kStereo));
      // Copy exactly `count` bytes so that a read past them is caught by the sanitizers.
      std::vector<BYTE> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(xing.Parse(cut.data(), cut.size()), count == c.end) << "flags " << c.flags << " count " << count;
    }
  }
}

// The 24-second stream: MPEG-1 Layer III, 48000 Hz, 1000 frames, `bytes` bytes (1000000 unless given).
std::vector<BYTE> StreamFrame(DWORD bytes = 1000000) {
  std::vector<BYTE> frame = XingFrame(36, 0x7);
  Put(frame, 48, bytes, 4);
  // TOC: entries rise by 2.56 per percent, truncated, except the points the cases name.
  for (int i = 0; i < 100; ++i) frame[52 + i] = static_cast<BYTE>(i * 256 / 100);
  frame[52 + 49] = 126;
  frame[52 + 50] = 128;
  frame[52 + 99] = 253;
  return frame;
}

class XingStream : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 48000, kStereo));
    const std::vector<BYTE> frame = StreamFrame();
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
  }
  CXingHeader xing;
};

TEST_F(XingStream, DurationAndConversions) {
  EXPECT_DOUBLE_EQ(xing.GetDuration(), 24.0);
  // q = 1200, p = 50, i = 50: 128 * 1000000 / 256.
  EXPECT_EQ(xing.TimeToByte(12000), 500000);
  // At or past 100 percent the whole byte count; just below, between entry 99 and 256.
  EXPECT_EQ(xing.TimeToByte(24000), 1000000);
  EXPECT_EQ(xing.TimeToByte(30000), 1000000);
  EXPECT_EQ(xing.TimeToByte(23999), 999951);
  EXPECT_EQ(xing.TimeToByte(0), 0);
  EXPECT_EQ(xing.TimeToByte(-5), 0);
  // q = t * 0.1f is rounded to single precision: 736 ms gives q = 73.59999847 (not 73.6), p just
  // below 3.0667, and 7.199998 / 256 of the bytes; 2832 ms gives q = 283.2000122 and 29.600001 / 256.
  EXPECT_EQ(xing.TimeToByte(736), 28124);
  EXPECT_EQ(xing.TimeToByte(2832), 115625);

  // v = 128 stops at entry 49 (128 is not above entry 50): c = 50, times the single-precision 0.01.
  const double half = xing.ByteToTime(500000);
  EXPECT_DOUBLE_EQ(half, 24.0 * (50.0 * static_cast<double>(0.01f)));
  EXPECT_LT(half, 12.0);
  EXPECT_NEAR(half, 11.9999997, 1e-7);
  // Beyond entry 99 (and beyond the byte count) c stays 99.
  const double beyond = 24.0 * (99.0 * static_cast<double>(0.01f));
  EXPECT_NEAR(beyond, 23.7599995, 1e-7);
  EXPECT_DOUBLE_EQ(xing.ByteToTime(253 * 1000000 / 256 + 1), beyond);
  EXPECT_DOUBLE_EQ(xing.ByteToTime(2000000), beyond);
  EXPECT_DOUBLE_EQ(xing.ByteToTime(0xFFFFFFFF), beyond);
  EXPECT_DOUBLE_EQ(xing.ByteToTime(0), 0.0);
}

TEST(XingHeader, ByteToTimeInterpolatesTheExactQuotient) {
  // v = x * 256 / bytes with its fraction; the highest entry below v and the next one interpolate c,
  // held in single precision; the time is 24 s * (c * 0.01f). TOC[14] = 35, TOC[15] = 38, TOC[16] = 40,
  // TOC[49] = 126, TOC[50] = 128, TOC[99] = 253.
  struct Case {
    DWORD bytes, offset;
    float c;
  };
  const Case cases[] = {
      // v = 38.4 lies above entry 15: c = 15 + 0.4 / 2.
      {1000000, 150000, static_cast<float>(15 + 0.4 / 2)},
      // v = 37.000192: c = 14 + 2.000192 / 3.
      {1000000, 144532, static_cast<float>(14 + 2.000192 / 3)},
      // v = 127.999744: c = 49 + 1.999744 / 2.
      {1000000, 499999, static_cast<float>(49 + 1.999744 / 2)},
      {1000000, 500000, 50.0f},
      // Offsets whose product with 256 passes 32 bits: 50000000 * 256 / 100000000 = 128.
      {100000000, 50000000, 50.0f},
      {100000000, 49999999, static_cast<float>(49 + 1.99999744 / 2)},
      {0xFFFFFFFF, 0xFFFFFFFF, 99.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.bytes << " offset " << c.offset);
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 48000, kStereo));
    const std::vector<BYTE> frame = StreamFrame(c.bytes);
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
    EXPECT_DOUBLE_EQ(xing.ByteToTime(c.offset), 24.0 * (static_cast<double>(c.c) * static_cast<double>(0.01f)));
  }
}

TEST(XingHeader, EveryReadOfALargeStreamTakesTime) {
  // The time of consecutive 8192-byte reads, as the reader forms it (the later end rounded to single
  // precision): 5700000 bytes over 235 s and an even TOC give 0.29 s to 0.44 s a read. Whole 256ths of
  // the bytes (22266 bytes each) would leave most reads without time, some before their start, and
  // pile the time onto a few.
  CXingHeader xing;
  ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kStereo));
  std::vector<BYTE> frame = XingFrame(36, 0x7);
  Put(frame, 44, 9000, 4);
  Put(frame, 48, 5700000, 4);
  for (int i = 0; i < 100; ++i) frame[52 + i] = static_cast<BYTE>(i * 256 / 100);
  ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
  // Up to entry 99; past it every offset gives 99 percent.
  for (DWORD end = 8192; end <= 253u * 5700000 / 256; end += 8192) {
    const double seconds = static_cast<float>(xing.ByteToTime(end)) - xing.ByteToTime(end - 8192);
    ASSERT_GT(seconds, 0.28) << "read ending at " << end;
    ASSERT_LT(seconds, 0.45) << "read ending at " << end;
  }
}

TEST(XingHeader, DurationUsesTheSamplesOfVersionAndLayer) {
  struct Case {
    WORD version, layer;
    INT rate;
    double seconds;
  };
  const Case cases[] = {
      {kMpeg1, kLayer3, 48000, 24.0},  {kMpeg1, kLayer2, 48000, 24.0},   {kMpeg1, kLayer1, 48000, 8.0},
      {kMpeg2, kLayer3, 24000, 24.0},  {kMpeg2, kLayer3, 48000, 12.0},   {kMpeg2, kLayer1, 16000, 24.0},
      {kMpeg25, kLayer3, 12000, 48.0}, {kMpeg25, kLayer2, 12000, 96.0},  {kReservedVersion, kLayer3, 48000, 0},
      {kMpeg1, kReservedLayer, 48000, 0},
  };
  for (const Case& c : cases) {
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(c.version, c.layer, c.rate, kStereo));
    const std::vector<BYTE> frame = XingFrame(c.version == kMpeg1 ? 36 : 21, 0x1);
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
    EXPECT_DOUBLE_EQ(xing.GetDuration(), c.seconds) << c.version << "/" << c.layer;
  }
}

TEST(XingHeader, NoDurationHoldsTimesAtTheEnds) {
  CXingHeader xing;
  ASSERT_TRUE(xing.Configure(kReservedVersion, kLayer3, 44100, kStereo));
  std::vector<BYTE> frame = XingFrame(21, 0x6);
  frame[29 + 4] = 16;  // abToc[0], after the flags and the byte count
  ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
  ASSERT_EQ(xing.Data()->abToc[0], 16);
  EXPECT_EQ(xing.GetDuration(), 0.0);
  EXPECT_EQ(xing.TimeToByte(1), 1000000);
  EXPECT_EQ(xing.TimeToByte(0), 16 * 1000000 / 256);
  EXPECT_EQ(xing.ByteToTime(500000), 0.0);
}

TEST(XingHeader, AbsentFieldsComeFromTheFile) {
  CXingHeader xing;
  ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kStereo));
  const std::vector<BYTE> tagOnly = XingFrame(36, 0x0);
  ASSERT_TRUE(xing.Parse(tagOnly.data(), tagOnly.size()));
  xing.FillAbsentFields(417 * 100 + 5, 417);
  const XingData* data = xing.Data();
  EXPECT_EQ(data->dwBytes, 41705u);
  EXPECT_EQ(data->dwFrames, 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(data->abToc[i], i * 256 / 100) << i;
  // An even TOC maps half the time to half the bytes.
  EXPECT_NEAR(xing.TimeToByte(static_cast<float>(xing.GetDuration() * 500)), 41705 / 2, 420);

  // Fields the header carries are kept; the frame count is derived from the byte count as read.
  CXingHeader partial;
  ASSERT_TRUE(partial.Configure(kMpeg1, kLayer3, 44100, kStereo));
  const std::vector<BYTE> bytesOnly = XingFrame(36, 0x2);
  ASSERT_TRUE(partial.Parse(bytesOnly.data(), bytesOnly.size()));
  partial.FillAbsentFields(5, 417);
  EXPECT_EQ(partial.Data()->dwBytes, 1000000u);
  EXPECT_EQ(partial.Data()->dwFrames, 1000000u / 417);
}

TEST(XingHeader, ZeroOrHugeByteCountDoesNotFaultTheConversions) {
  for (DWORD bytes : {DWORD{0}, DWORD{0xFFFFFFFF}}) {
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 44100, kStereo));
    std::vector<BYTE> frame = XingFrame(36, 0x3);
    Put(frame, 48, bytes, 4);
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
    xing.FillAbsentFields(0, 417);
    const double duration = xing.GetDuration();
    for (float ms : {0.0f, 1.0f, 13000.0f, 26000.0f, 1e9f}) {
      const LONG offset = xing.TimeToByte(ms);
      EXPECT_GE(offset, 0);
      if (bytes == 0) EXPECT_EQ(offset, 0);
    }
    EXPECT_EQ(xing.TimeToByte(1e9f), bytes == 0 ? 0 : std::numeric_limits<LONG>::max());
    for (DWORD offset : {DWORD{0}, DWORD{1}, DWORD{1000}, DWORD{0xFFFFFFFF}}) {
      const double seconds = xing.ByteToTime(offset);
      EXPECT_GE(seconds, 0.0);
      EXPECT_LE(seconds, duration);
    }
  }
}

// ByteToTime's entry is the last one whose value lies below v = offset * 256 / bytes (walking down from
// entry 99), then interpolated toward the next. Tables in order and tables out of order must both give
// exactly that, at every offset.
TEST(XingHeader, ByteToTimeFindsTheLastEntryBelowTheOffsetInAnyTable) {
  std::vector<std::vector<BYTE>> tocs;
  std::vector<BYTE> even(100), flat(100, 128), falling(100), dip(100), steps(100);
  for (int i = 0; i < 100; ++i) {
    even[i] = static_cast<BYTE>(i * 256 / 100);
    falling[i] = static_cast<BYTE>(255 - i * 2);
    dip[i] = static_cast<BYTE>(i * 2 + 1);
    steps[i] = static_cast<BYTE>(i / 10 * 25);
  }
  dip[60] = 3;  // one broken entry in a rising table
  tocs = {even, flat, falling, dip, steps};
  const DWORD kBytes = 1000000;
  for (std::size_t t = 0; t < tocs.size(); ++t) {
    SCOPED_TRACE(testing::Message() << "table " << t);
    std::vector<BYTE> frame = XingFrame(36, 0x7);
    std::memcpy(&frame[36 + 16], tocs[t].data(), 100);
    CXingHeader xing;
    ASSERT_TRUE(xing.Configure(kMpeg1, kLayer3, 48000, kStereo));
    ASSERT_TRUE(xing.Parse(frame.data(), frame.size()));
    const std::vector<BYTE>& toc = tocs[t];
    const auto expected = [&](DWORD offset) {
      const double v = static_cast<double>(offset) * 256 / kBytes;
      int i = 99;
      while (i >= 0 && !(v > toc[i])) --i;
      float c = 0;
      if (i >= 0) c = i < 99 ? static_cast<float>(i + (v - toc[i]) / (toc[i + 1] - toc[i])) : 99.0f;
      return xing.GetDuration() * (static_cast<double>(c) * static_cast<double>(0.01f));
    };
    // Front to back, as a stream is read; then back to front and in jumps, as seeks land.
    for (DWORD offset = 0; offset <= kBytes + 20000; offset += 977) {
      ASSERT_EQ(xing.ByteToTime(offset), expected(offset)) << "offset " << offset;
    }
    for (DWORD offset = kBytes + 20000; offset >= 977; offset -= 977) {
      ASSERT_EQ(xing.ByteToTime(offset), expected(offset)) << "offset " << offset;
    }
    for (DWORD step = 0, offset = 0; step < 2000; ++step, offset = (offset * 7919 + 104729) % (kBytes + 20000)) {
      ASSERT_EQ(xing.ByteToTime(offset), expected(offset)) << "offset " << offset;
    }
  }
}

}  // namespace
