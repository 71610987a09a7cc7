// Ownership of format blocks and format objects across copies, assignments and the free functions.
#include <gtest/gtest.h>

#include <cstring>

#include "graph_fixture.h"

namespace {

using bc_test::AudioType;
using bc_test::CountingUnknown;
using bc_test::SubtypeOf;

// Checks who owns the format block and the format object of a media type while it is copied,
// assigned, cleared or rebuilt. The tests put a CountingUnknown in pUnk and read its refs, so a
// missed or doubled release shows as a wrong number, and they compare pbFormat addresses to tell a
// real copy from a shared block. Each counting object is declared before the media types that
// point to it, because those types release it when they are destroyed. The later tests pass wave
// headers to CreateAudioMediaType, which either copies the header or keeps the block the type
// already holds.
TEST(MediaType, DefaultsAreAnEmptyFixedSizeType) {
  CMediaType mt;
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_EQ(mt.formattype, GUID_NULL);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsPartiallySpecified());
}

TEST(MediaType, CopiesOwnTheirBlockAndAReferenceOnTheFormatObject) {
  CountingUnknown object;
  CMediaType original = AudioType(SubtypeOf(0x55), 30, 0xAB);
  original.pUnk = &object;
  object.AddRef();  // the reference `original` owns

  {
    CMediaType constructed(original);
    CMediaType assigned;
    assigned = original;
    // A plain AM_MEDIA_TYPE has no destructor, so its block and reference must be given up by hand
    // with FreeMediaType. The struct from CreateMediaType is itself allocated and goes through
    // DeleteMediaType.
    AM_MEDIA_TYPE plain{};
    ASSERT_EQ(CopyMediaType(&plain, &original), S_OK);
    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(created, nullptr);

    // The casts to the base struct give the list a single element type, so one loop can check all
    // four ways of copying.
    for (const AM_MEDIA_TYPE* copy : {static_cast<const AM_MEDIA_TYPE*>(&constructed),
                                      static_cast<const AM_MEDIA_TYPE*>(&assigned),
                                      static_cast<const AM_MEDIA_TYPE*>(&plain),
                                      static_cast<const AM_MEDIA_TYPE*>(created)}) {
      ASSERT_EQ(copy->cbFormat, 30u);
      // A different address with equal bytes proves a deep copy; the object in pUnk is shared
      // instead, and only its count grows.
      EXPECT_NE(copy->pbFormat, original.pbFormat);
      EXPECT_EQ(std::memcmp(copy->pbFormat, original.pbFormat, 30), 0);
      EXPECT_EQ(copy->pUnk, &object);
      EXPECT_EQ(copy->subtype, SubtypeOf(0x55));
    }
    EXPECT_EQ(object.refs, 6);  // ours + original + four copies
    FreeMediaType(plain);
    EXPECT_EQ(plain.pbFormat, nullptr);
    EXPECT_EQ(plain.pUnk, nullptr);
    DeleteMediaType(created);
    EXPECT_EQ(object.refs, 4);
  }
  // Leaving the scope destroyed constructed and assigned, which takes the count from 4 to 2: the
  // test's own reference and the one of original.
  EXPECT_EQ(object.refs, 2);
  original.InitMediaType();
  EXPECT_EQ(object.refs, 1);
  EXPECT_EQ(original.pbFormat, nullptr);
  EXPECT_EQ(original.lSampleSize, 1u);
}

TEST(MediaType, AssignmentReleasesWhatTheTargetHeld) {
  CountingUnknown old_object, new_object;
  CMediaType target = AudioType(SubtypeOf(0x50), 40, 1);
  target.pUnk = &old_object;
  old_object.AddRef();
  CMediaType source = AudioType(SubtypeOf(0x55), 30, 2);
  source.pUnk = &new_object;
  new_object.AddRef();

  target = source;
  EXPECT_EQ(old_object.refs, 1);
  // The test, source and target hold one reference each.
  EXPECT_EQ(new_object.refs, 3);
  EXPECT_EQ(target.cbFormat, 30u);
  EXPECT_EQ(target.pbFormat[0], 2);

  // Assigning a type to itself keeps it whole.
  const BYTE* block = target.pbFormat;
  target = static_cast<const CMediaType&>(target);
  // An assignment that freed the target first would then read its own freed block. The unchanged
  // address and count show that nothing was released or reallocated.
  EXPECT_EQ(target.pbFormat, block);
  EXPECT_EQ(new_object.refs, 3);
  EXPECT_TRUE(target == source);
}

TEST(MediaType, EqualityAndPartialMatches) {
  const CMediaType a = AudioType(SubtypeOf(0x55), 30, 1);
  CMediaType other_bytes = AudioType(SubtypeOf(0x55), 30, 2);
  CMediaType other_size = AudioType(SubtypeOf(0x55), 29, 1);
  // The temporary copy has its own block, so equality has to compare the format bytes and not the
  // pointers.
  EXPECT_TRUE(a == CMediaType(a));
  EXPECT_TRUE(a != other_bytes);
  EXPECT_TRUE(a != other_size);

  // The subtype stays GUID_NULL, which a partial match takes as a wildcard. Once a subtype is set,
  // as below, it must match: 1 against 0x55 fails.
  CMediaType major_only(&MEDIATYPE_Audio);
  EXPECT_TRUE(a.MatchesPartial(&major_only));
  CMediaType wrong_sub(&MEDIATYPE_Audio);
  const GUID pcm = SubtypeOf(1);
  wrong_sub.SetSubtype(&pcm);
  EXPECT_FALSE(a.MatchesPartial(&wrong_sub));
  EXPECT_TRUE(major_only.IsPartiallySpecified());
  EXPECT_FALSE(a.IsPartiallySpecified());
}

TEST(MediaType, FormatBufferHelpers) {
  CMediaType mt;
  const BYTE bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(mt.SetFormat(bytes, 5));
  EXPECT_EQ(mt.FormatLength(), 5u);
  BYTE* grown = mt.ReallocFormatBuffer(8);
  ASSERT_NE(grown, nullptr);
  // Growing keeps the old contents, but only the first 5 of the 8 bytes have a known value.
  EXPECT_EQ(std::memcmp(grown, bytes, 5), 0);
  EXPECT_EQ(mt.FormatLength(), 8u);
  BYTE* reused = mt.AllocFormatBuffer(4);
  // A request that fits the present block reuses it and only lowers the length, so the pointer
  // stays the same.
  EXPECT_EQ(reused, grown);
  EXPECT_EQ(mt.FormatLength(), 4u);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.Format(), nullptr);
  // A sample size of 0 marks the samples as variable in size.
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetSampleSize(576);
  EXPECT_EQ(mt.GetSampleSize(), 576u);
}

struct AudioCase {
  const char* name;
  WORD tag;
  WORD cb_size;
  WORD block_align;
  // The expected cbFormat: the 18-byte header plus cb_size, so 18 + 12 = 30, except for PCM, where
  // cb_size is ignored and 18 remains.
  ULONG expected_block;
};

class CreateAudioMediaTypeTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(CreateAudioMediaTypeTest, CopiesTheBlockAndDerivesTheType) {
  const AudioCase& c = GetParam();
  BYTE block[64] = {};
  // Each byte behind the header holds its own index, so a tail that is cut short or shifted fails
  // the comparison below.
  for (int i = 18; i < 64; ++i) block[i] = static_cast<BYTE>(i);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = c.tag;
  wfx->nChannels = 2;
  wfx->nSamplesPerSec = 44100;
  wfx->nBlockAlign = c.block_align;
  wfx->cbSize = c.cb_size;

  CountingUnknown object;
  CMediaType mt = AudioType(SubtypeOf(9), 7, 0);  // an old block and object to be replaced
  mt.pUnk = &object;
  object.AddRef();
  ASSERT_EQ(CreateAudioMediaType(wfx, &mt, TRUE), S_OK);
  EXPECT_EQ(object.refs, 1);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt.subtype, SubtypeOf(c.tag));
  EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, c.block_align);
  ASSERT_EQ(mt.cbFormat, c.expected_block);
  EXPECT_NE(mt.pbFormat, block);
  // The first 16 bytes end just before cbSize, the one header field that differs from the input in
  // the PCM row, where 6 becomes 0.
  EXPECT_EQ(std::memcmp(mt.pbFormat, block, 16), 0);
  if (c.tag == WAVE_FORMAT_PCM) {
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->cbSize, 0);
  } else {
    EXPECT_EQ(std::memcmp(mt.pbFormat, block, c.expected_block), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CreateAudioMediaTypeTest,
    ::testing::Values(AudioCase{"layer3", 0x55, 12, 1, 30}, AudioCase{"layer2", 0x50, 22, 576, 40},
                      AudioCase{"pcm_ignores_cbsize", WAVE_FORMAT_PCM, 6, 4, 18}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateAudioMediaType, WithoutCopyTheCallersBlockStays) {
  CMediaType mt;
  BYTE* block = mt.AllocFormatBuffer(sizeof(WAVEFORMATEX));
  std::memset(block, 0, sizeof(WAVEFORMATEX));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nBlockAlign = 4;
  // With FALSE, wfx may point into the block of mt itself. The function must then neither free nor
  // replace that block, and mt goes on owning it.
  ASSERT_EQ(CreateAudioMediaType(wfx, &mt, FALSE), S_OK);
  EXPECT_EQ(mt.pbFormat, block);
  EXPECT_EQ(mt.cbFormat, 18u);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(mt.lSampleSize, 4u);
}

TEST(CreateAudioMediaType, ExtensibleTakesItsSubFormat) {
  BYTE block[40] = {};
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = 0xFFFE;
  wfx->cbSize = 22;
  const GUID sub = SubtypeOf(3);
  // The sub-format GUID follows the 18-byte header, a 2-byte field and a 4-byte channel mask, so
  // it starts at 24 and ends at 40, which is also 18 + cbSize.
  std::memcpy(block + 24, &sub, sizeof(sub));
  CMediaType mt;
  ASSERT_EQ(CreateAudioMediaType(wfx, &mt, TRUE), S_OK);
  EXPECT_EQ(mt.subtype, sub);
  EXPECT_EQ(mt.cbFormat, 40u);
}

}  // namespace
