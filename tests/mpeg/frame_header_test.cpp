#include "mpeg/frame_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace quorvel::mpeg;

struct DecodedHeader {
  DWORD word;
  bool valid;
  std::optional<DWORD> bitrate;
  std::optional<DWORD> sampleRate;
  WORD channels;
  WORD padding;
  std::optional<WORD> samples;
  std::optional<WORD> length;
};

// Lengths by hand: Layers II/III (S/8)*B/R + P, Layer I 4*(12*B/R) + P, each division truncating.
constexpr DecodedHeader kHeaders[] = {
    // MPEG-1 Layer III 128k 44.1k joint stereo: 144*128000/44100 = 417.96 -> 417.
    {0xFFFB9064, true, 128000, 44100, 2, 0, 1152, 417},
    {0xFFFB9264, true, 128000, 44100, 2, 1, 1152, 418},
    // MPEG-2 Layer III 64k 22.05k mono: 72*64000/22050 = 208.98 -> 208.
    {0xFFF380C0, true, 64000, 22050, 1, 0, 576, 208},
    // MPEG-1 Layer I 32k 44.1k: 12*32000/44100 = 8 slots.
    {0xFFFF1000, true, 32000, 44100, 2, 0, 384, 32},
    {0xFFFF1200, true, 32000, 44100, 2, 4, 384, 36},
    // Dual channel still counts two channels; emphasis 10 is not examined.
    {0xFFFB9082, true, 128000, 44100, 2, 0, 1152, 417},
    // MPEG-1 Layer II 192k 48k stereo: 144*192000/48000 = 576.
    {0xFFFDA400, true, 192000, 48000, 2, 0, 1152, 576},
    // MPEG-2.5 Layer III 32k 11.025k mono: 72*32000/11025 = 208.98 -> 208.
    {0xFFE340C0, true, 32000, 11025, 1, 0, 576, 208},
    // The longest frame: MPEG-2.5 Layer II 160k 8k padded: 144*160000/8000 + 1.
    {0xFFE5EA00, true, 160000, 8000, 2, 1, 1152, 2881},
    // MPEG-1 Layer I 448k 32k padded: 4*(12*448000/32000) + 4 = 676.
    {0xFFFFEA00, true, 448000, 32000, 2, 4, 384, 676},
    // MPEG-2 Layer I 256k 16k: 4*(12*256000/16000) = 768.
    {0xFFF7E800, true, 256000, 16000, 2, 0, 384, 768},
    // Sync alone: layer code 00 is reserved.
    {0xFFE00000, false, std::nullopt, 11025, 2, 0, std::nullopt, std::nullopt},
    // Free format and the forbidden bitrate index.
    {0xFFFB0000, false, std::nullopt, 44100, 2, 0, 1152, std::nullopt},
    {0xFFFBF000, false, std::nullopt, 44100, 2, 0, 1152, std::nullopt},
    // Reserved sample-rate index.
    {0xFFFB9C00, false, 128000, std::nullopt, 2, 0, 1152, std::nullopt},
    // Reserved version.
    {0xFFEB9064, false, std::nullopt, std::nullopt, 2, 0, std::nullopt, std::nullopt},
    // One sync bit missing.
    {0xFFDB9064, false, 128000, 44100, 2, 0, 1152, 417},
};

TEST(FrameHeader, DecodesEveryField) {
  for (const DecodedHeader& h : kHeaders) {
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << h.word);
    EXPECT_EQ(IsValidHeader(h.word), h.valid);
    EXPECT_EQ(BitrateOf(h.word), h.bitrate);
    EXPECT_EQ(SampleRateOf(h.word), h.sampleRate);
    EXPECT_EQ(ChannelsOf(h.word), h.channels);
    EXPECT_EQ(PaddingSizeOf(h.word), h.padding);
    EXPECT_EQ(SamplesPerFrameOf(h.word), h.samples);
    EXPECT_EQ(FrameLengthOf(h.word), h.length);
  }
}

TEST(FrameHeader, SyncWordIsTheElevenTopBitsOnly) {
  EXPECT_TRUE(HasSyncWord(0xFFE00000));
  EXPECT_TRUE(HasSyncWord(0xFFFFFFFF));
  EXPECT_FALSE(HasSyncWord(0xFFC00000));
  EXPECT_FALSE(HasSyncWord(0x7FE00000));
}

TEST(FrameHeader, EveryValidHeaderHasALengthBetweenTheShortestAndLongestFrame) {
  // Bits 20-9 decide validity and length; walk all of them. The shortest frame (MPEG-2 Layer III,
  // 8 kbit/s, 24 kHz: 72*8000/24000) still ends past its own header, so a partner never overlaps it.
  WORD shortest = 0xFFFF, longest = 0;
  int valid = 0;
  for (DWORD bits = 0; bits < 0x1000; ++bits) {
    const DWORD h = kFrameSyncMask | (bits << 9);
    if (!IsValidHeader(h)) continue;
    ++valid;
    const std::optional<WORD> length = FrameLengthOf(h);
    ASSERT_TRUE(length.has_value()) << std::hex << h;
    shortest = std::min(shortest, *length);
    longest = std::max(longest, *length);
  }
  // 3 versions x 3 layers x 2 protection x 14 bitrates x 3 rates x 2 paddings.
  EXPECT_EQ(valid, 3 * 3 * 2 * 14 * 3 * 2);
  EXPECT_EQ(shortest, 24);
  EXPECT_EQ(longest, 2881);
}

TEST(FrameHeader, SwapBytesReversesInPlace) {
  std::array<BYTE, 4> bytes = {0xFF, 0xFB, 0x90, 0x64};
  SwapBytes(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, (std::array<BYTE, 4>{0x64, 0x90, 0xFB, 0xFF}));
  DWORD word = 0;
  std::memcpy(&word, bytes.data(), 4);
  EXPECT_EQ(word, 0xFFFB9064u);  // little-endian processor

  std::array<BYTE, 3> odd = {1, 2, 3};
  SwapBytes(odd.data(), odd.size());
  EXPECT_EQ(odd, (std::array<BYTE, 3>{3, 2, 1}));

  std::array<BYTE, 2> untouched = {1, 2};
  SwapBytes(untouched.data(), 0);
  SwapBytes(nullptr, 4);
  EXPECT_EQ(untouched, (std::array<BYTE, 2>{1, 2}));
}

}  // namespace
