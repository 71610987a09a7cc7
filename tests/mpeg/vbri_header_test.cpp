#include "mpeg/vbri_header.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/mpeg_bytes.h"

namespace {

struct VbriFields {
  DWORD frames = 1000;
  DWORD tableSize = 3;  // n: the table holds n + 1 entries
  DWORD scale = 1;
  DWORD entryBytes = 2;
  DWORD entryFrames = 250;
  std::vector<DWORD> entries = {50000, 55000, 45000, 50000};
};

using quorvel::test::craft::Put;

// A first frame (MPEG-1 Layer III 44100 Hz unless other header bytes are given) holding a VBRI header
// (version 1, delay 1105, quality 75, 400000 bytes); exactly as many bytes as the header needs plus
// `extra`.
std::vector<BYTE> VbriFrame(const VbriFields& f, std::size_t extra = 0, BYTE b1 = 0xFB, BYTE b2 = 0x90) {
  std::vector<BYTE> bytes(quorvel::test::craft::kVbriTableOffset + f.entries.size() * f.entryBytes + extra, 0);
  bytes[0] = 0xFF, bytes[1] = b1, bytes[2] = b2, bytes[3] = 0x64;
  quorvel::test::craft::PutVbri(bytes, {1, 1105, 75, 400000, f.frames, f.tableSize, f.scale, f.entryBytes, f.entryFrames});
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    Put(bytes, quorvel::test::craft::kVbriTableOffset + i * f.entryBytes, f.entries[i], static_cast<int>(f.entryBytes));
  }
  return bytes;
}

TEST(VbriHeader, DecodesTheSampleRateFromTheFrameHeader) {
  struct Case {
    BYTE b1, b2;
    INT rate;
  };
  const Case cases[] = {{0xFB, 0x90, 44100}, {0xFB, 0x94, 48000}, {0xF3, 0x88, 16000}, {0xF3, 0x80, 22050},
                        {0xE3, 0x84, 12000}, {0xE3, 0x88, 8000},  {0xFB, 0x9C, 0},     {0xEB, 0x90, 0}};
  for (const Case& c : cases) {
    const BYTE frame[3] = {0xFF, c.b1, c.b2};
    EXPECT_EQ(CVbriHeader::DecodeSampleRate(frame), c.rate) << std::hex << int{c.b1} << " " << int{c.b2};
  }
}

TEST(VbriHeader, ReadsFieldsAndAScaledTableOfNPlusOneEntries) {
  struct Case {
    DWORD entryBytes, scale;
    std::vector<DWORD> entries;
    std::vector<INT> table;
  };
  const Case cases[] = {
      {2, 1, {100, 200, 300, 400}, {100, 200, 300, 400}},
      {2, 2, {100, 200, 300, 400}, {200, 400, 600, 800}},
      {1, 3, {1, 2, 3, 255}, {3, 6, 9, 765}},
      {3, 1, {0x010203, 0xFFFFFF, 0, 7}, {0x010203, 0xFFFFFF, 0, 7}},
      {4, 1, {0x7FFFFFFF, 0x80000000, 1, 2}, {0x7FFFFFFF, INT32_MIN, 1, 2}},
      // The scaled entry is a 32-bit product: 0x10000 * 65535 = 0xFFFF0000.
      {4, 65535, {0x10000, 1, 0, 0}, {-65536, 65535, 0, 0}},
      {4, 65535, {0x20001, 0, 0, 0}, {static_cast<INT>(0xFFFEFFFFu), 0, 0, 0}},
  };
  for (const Case& c : cases) {
    VbriFields f;
    f.entryBytes = c.entryBytes;
    f.scale = c.scale;
    f.entries = c.entries;
    const std::vector<BYTE> frame = VbriFrame(f);
    CVbriHeader vbri;
    ASSERT_EQ(vbri.Parse(frame.data(), frame.size()), 0) << "entry bytes " << c.entryBytes;
    const VbriData* d = vbri.Data();
    EXPECT_EQ(d->nSampleRate, 44100);
    EXPECT_EQ(d->nVersion, 1);
    EXPECT_EQ(d->fDelay, 1105.0f);
    EXPECT_EQ(d->nQuality, 75);
    EXPECT_EQ(d->dwBytes, 400000u);
    EXPECT_EQ(d->dwFrames, 1000u);
    EXPECT_EQ(d->nTableSize, 3u);
    EXPECT_EQ(d->nTableScale, static_cast<INT>(c.scale));
    EXPECT_EQ(d->nEntryBytes, static_cast<INT>(c.entryBytes));
    EXPECT_EQ(d->nEntryFrames, 250u);
    EXPECT_EQ(std::vector<INT>(d->pTable, d->pTable + 4), c.table);
  }
}

TEST(VbriHeader, AbsentForBadValuesWrongTagOrShortBytes) {
  struct Case {
    const char* what;
    VbriFields fields;
    std::size_t cut;  // bytes taken away from the end
    BYTE b1 = 0xFB, b2 = 0x90;
    const char* tag = "VBRI";
  };
  VbriFields entry0, entry5, noFramesPerEntry, noFrames;
  entry0.entryBytes = 0;
  entry5.entryBytes = 5;
  noFramesPerEntry.entryFrames = 0;
  noFrames.frames = 0;
  const Case cases[] = {
      {"entry size 0", entry0, 0},
      {"entry size 5", entry5, 0},
      {"no frames per entry", noFramesPerEntry, 0},
      {"no frames", noFrames, 0},
      {"table cut by one byte", VbriFields{}, 1},
      {"fields cut", VbriFields{}, 10},
      {"tag cut", VbriFields{}, 8 + 24},
      {"reserved version", VbriFields{}, 0, 0xEB, 0x90},
      {"reserved rate", VbriFields{}, 0, 0xFB, 0x9C},
      {"lower-case tag", VbriFields{}, 0, 0xFB, 0x90, "vbri"},
      {"Xing tag", VbriFields{}, 0, 0xFB, 0x90, "Xing"},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> frame = VbriFrame(c.fields, 0, c.b1, c.b2);
    std::memcpy(&frame[36], c.tag, 4);
    frame.resize(frame.size() - c.cut);
    CVbriHeader vbri;
    EXPECT_EQ(vbri.Parse(frame.data(), frame.size()), 1) << c.what;
    EXPECT_TRUE(vbri.Data() == nullptr || vbri.Data()->pTable == nullptr) << c.what;
  }
  CVbriHeader vbri;
  EXPECT_EQ(vbri.Parse(nullptr, 0), 1);
  const BYTE two[2] = {0xFF, 0xFB};
  EXPECT_EQ(vbri.Parse(two, 2), 1);
}

TEST(VbriHeader, AParseStartsOver) {
  CVbriHeader vbri;
  const std::vector<BYTE> good = VbriFrame(VbriFields{});
  ASSERT_EQ(vbri.Parse(good.data(), good.size()), 0);
  std::vector<BYTE> bad = good;
  bad[36] = 'X';
  EXPECT_EQ(vbri.Parse(bad.data(), bad.size()), 1);
  EXPECT_EQ(vbri.Data()->pTable, nullptr);
  EXPECT_EQ(vbri.GetDuration(), 0.0);  // the fresh record has no frames
  ASSERT_EQ(vbri.Parse(good.data(), good.size()), 0);
  EXPECT_NE(vbri.Data()->pTable, nullptr);
}

// A small table whose arithmetic can be followed by hand: 44100 Hz, 1000 frames, n = 3, 250 frames per
// entry, so each segment plays 250 × 1152 / 44100 s.
class VbriStream : public testing::Test {
 protected:
  void SetUp() override {
    VbriFields f;
    f.entryBytes = 3;
    f.entries = {100000, 110000, 90000, 100000};
    frame = VbriFrame(f);
    ASSERT_EQ(vbri.Parse(frame.data(), frame.size()), 0);
  }
  std::vector<BYTE> frame;
  CVbriHeader vbri;
};

TEST_F(VbriStream, ConversionsFollowedByHand) {
  EXPECT_NEAR(vbri.GetDuration(), 26.122, 1e-3);
  EXPECT_DOUBLE_EQ(vbri.GetDuration(), 1152.0 * 1000 / 44100);
  // One segment is g = 6530.6123046875 ms in single precision.
  EXPECT_EQ(static_cast<float>(1152.0 * 1000 / 44100 * 1000 / 4), 6530.6123046875f);

  EXPECT_EQ(vbri.TimeToByte(0), 0);           // one pass, k = 250
  EXPECT_EQ(vbri.TimeToByte(10000), 158520);  // two passes, k = 117: 210000 - 117 * 110000 / 250
  EXPECT_NEAR(vbri.ByteToTime(100000), 6.5306, 1e-4);   // the start of segment 1
  EXPECT_NEAR(vbri.ByteToTime(150000), 9.5086, 1e-4);   // k = 136
  // The segment length h stays in double precision (unlike g): two segments less 136 of 250 frames.
  const double h = 1000.0 * 1152 / 44100 / 4;
  EXPECT_DOUBLE_EQ(vbri.ByteToTime(150000), (h + h) - (136.0 / 250) * h);
  EXPECT_DOUBLE_EQ(vbri.ByteToTime(100000), (h + h) - (250.0 / 250) * h);
  EXPECT_DOUBLE_EQ(vbri.ByteToTime(0), 0.0);
}

TEST_F(VbriStream, TheEndsOfTheTable) {
  const double duration = vbri.GetDuration();
  // The full duration reaches the last entry with the running time exactly equal to it; every time at
  // or past the end gives the sum of all entries.
  for (float ms : {26122.44921875f, 26123.0f, 1e7f, 4294967296.0f}) EXPECT_EQ(vbri.TimeToByte(ms), 400000) << ms;
  // Offsets at or beyond the sum play at the end.
  for (DWORD offset : {DWORD{400000}, DWORD{400001}, DWORD{0xFFFFFFFF}}) {
    EXPECT_DOUBLE_EQ(vbri.ByteToTime(offset), duration) << offset;
  }
  // Just before the sum: at the end to the nearest frame, not past it.
  EXPECT_LE(vbri.ByteToTime(399999), duration);
  EXPECT_NEAR(vbri.ByteToTime(399999), duration, 1152.0 / 44100);
}

TEST(VbriHeader, ZeroEntriesAndTheLargestTableStayBounded) {
  // A scale of 0 leaves every entry 0: no offset is ever passed, and every offset plays at the end.
  VbriFields zero;
  zero.scale = 0;
  const std::vector<BYTE> zeroFrame = VbriFrame(zero);
  CVbriHeader zeros;
  ASSERT_EQ(zeros.Parse(zeroFrame.data(), zeroFrame.size()), 0);
  EXPECT_EQ(zeros.TimeToByte(5000), 0);
  EXPECT_DOUBLE_EQ(zeros.ByteToTime(0), zeros.GetDuration());

  // n = 4064 two-byte entries fill a block whose first frame is at its start.
  VbriFields big;
  big.tableSize = 4064;
  big.entries.assign(4065, 417);
  big.frames = 4065 * 250;
  std::vector<BYTE> bigFrame = VbriFrame(big);
  ASSERT_EQ(bigFrame.size(), 8192u);
  CVbriHeader table;
  ASSERT_EQ(table.Parse(bigFrame.data(), bigFrame.size()), 0);
  EXPECT_EQ(table.TimeToByte(static_cast<float>(table.GetDuration() * 1000)), 4065 * 417);
  EXPECT_NEAR(table.ByteToTime(4065 * 417 / 2), table.GetDuration() / 2, 0.02);
  bigFrame.pop_back();
  EXPECT_EQ(table.Parse(bigFrame.data(), bigFrame.size()), 1);
}

TEST(VbriHeader, SamplesPerFrameFollowTheRate) {
  struct Case {
    BYTE b1, b2;
    double seconds;
  };
  // 1000 frames: 576 samples below 32000 Hz, 1152 from 32000 on, whatever the version says.
  const Case cases[] = {{0xF3, 0x80, 576000.0 / 22050}, {0xFB, 0x98, 1152000.0 / 32000}, {0xE3, 0x88, 576000.0 / 8000}};
  for (const Case& c : cases) {
    const std::vector<BYTE> frame = VbriFrame(VbriFields{}, 0, c.b1, c.b2);
    CVbriHeader vbri;
    ASSERT_EQ(vbri.Parse(frame.data(), frame.size()), 0);
    EXPECT_DOUBLE_EQ(vbri.GetDuration(), c.seconds);
  }
}

}  // namespace
