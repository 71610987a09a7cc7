// The output pin's formats: the one media type it offers for each kind of stream, byte for byte; the
// types it accepts; and the buffers it asks of an allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "filter/default_source_class.h"
#include "filter_test_support.h"

namespace quorvel::test {
namespace {

// The types the pin's enumeration yields.
std::vector<CMediaType> OfferedTypes(IPin* pPin) {
  std::vector<CMediaType> types;
  ComPtr<IEnumMediaTypes> types_enum;
  EXPECT_EQ(pPin->EnumMediaTypes(types_enum.Put()), S_OK);
  for (;;) {
    AM_MEDIA_TYPE* pmt = nullptr;
    ULONG fetched = 0;
    // Also ends the loop at once for a pin that offers no type, which gives an empty vector.
    if (types_enum->Next(1, &pmt, &fetched) != S_OK) break;
    // The new element takes its own copy of the format block, so DeleteMediaType can then free the
    // enumerator's structure together with its block.
    types.emplace_back(*pmt);
    DeleteMediaType(pmt);
  }
  return types;
}

// Copies the block so that it can be compared as a whole with the expected bytes. A type without a
// block, with a null pointer and length 0, gives an empty vector.
std::vector<std::uint8_t> FormatBlock(const AM_MEDIA_TYPE& mt) {
  return {mt.pbFormat, mt.pbFormat + mt.cbFormat};
}

// Expected blocks, field by field in the order they are laid out.
std::vector<std::uint8_t> Layer3Block(WORD channels, DWORD rate, DWORD bytesPerSecond, WORD blockSize) {
  // The 12 at the end of the first row is cbSize, the length of the second row: 2 + 4 + 2 + 2 + 2
  // bytes. With the 18 bytes of the WAVEFORMATEX the block has 30.
  return Bytes{}
      .u16(0x0055).u16(channels).u32(rate).u32(bytesPerSecond).u16(1).u16(0).u16(12)
      .u16(1).u32(2).u16(blockSize).u16(1).u16(0)
      .get();
}

// blockAlign is passed in because it depends on whether the frame length comes out whole. The
// flags default to the value for MPEG-1 streams, and the MPEG-2 and 2.5 cases pass 0.
std::vector<std::uint8_t> Mpeg1Block(WORD channels, DWORD rate, DWORD bitrate, WORD blockAlign, WORD layer,
                                     WORD flags = 0x0010) {
  // The 22 is cbSize, the length of the second row, so the whole block has 40 bytes. bitrate >> 3
  // turns bits into bytes per second, 192000 into 24000. Two channels give mode 1, for joint
  // stereo as well, and one channel gives 8.
  return Bytes{}
      .u16(0x0050).u16(channels).u32(rate).u32(bitrate >> 3).u16(blockAlign).u16(0).u16(22)
      .u16(layer).u32(bitrate).u16(channels == 2 ? 1 : 8).u16(0).u16(0).u16(flags).u32(0).u32(0)
      .get();
}

TEST(MpegSourceFormats, OneTypePerStreamKindByteForByte) {
  struct Case {
    const char* name;
    FrameStream stream;
    bool padFirst;
    std::uint16_t tag;
    LONG sampleSize;
    std::vector<std::uint8_t> block;
  };
  const Case cases[] = {
      {"MPEG-1 Layer III 128k 44100 stereo", kMpeg1L3_128k_44100, false, 0x55, 1,
       Layer3Block(2, 44100, 16000, 417)},
      {"the same, first frame padded", kMpeg1L3_128k_44100, true, 0x55, 1,
       Layer3Block(2, 44100, 16000, 418)},
      {"MPEG-2 Layer III 64k 22050 mono", kMpeg2L3_64k_22050_Mono, false, 0x55, 1,
       Layer3Block(1, 22050, 8000, 208)},
      // 192000 * 144 / 48000
      {"MPEG-1 Layer II 192k 48000 joint stereo", kMpeg1L2_192k_48000, false, 0x50, 576,
       Mpeg1Block(2, 48000, 192000, 576, 2)},
      {"MPEG-1 Layer II 192k 48000 mono", {0xFFFDA4C0}, false, 0x50, 576,
       Mpeg1Block(1, 48000, 192000, 576, 2)},
      {"MPEG-1 Layer II 192k 44100", kMpeg1L2_192k_44100, false, 0x50, 1,
       Mpeg1Block(2, 44100, 192000, 1, 2)},
      // 384000 * 144 / 32000: the factor is 144 for Layer I too
      {"MPEG-1 Layer I 384k 32000", kMpeg1L1_384k_32000, false, 0x50, 1728,
       Mpeg1Block(2, 32000, 384000, 1728, 1)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is rewritten for each case. That works because the filter closes the file
    // after its analysis and is released at the end of the round.
    WriteFrames(dir / "a.mpa", c.stream, 30, c.padFirst);
    ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mpa");
    ComPtr<IPin> pin = OutputPin(filter.Get());
    ASSERT_TRUE(pin);
    const std::vector<CMediaType> types = OfferedTypes(pin.Get());
    // An ASSERT, because the next line reads the first element and must not run on an empty
    // vector.
    ASSERT_EQ(types.size(), 1u);
    const CMediaType& mt = types[0];
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, SubtypeOfTag(c.tag)));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, static_cast<ULONG>(c.sampleSize));
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(FormatBlock(mt), c.block);
  }
}

TEST(MpegSourceFormats, Mpeg2LayerIIOffersNoType) {
  TempDir dir;
  WriteFrames(dir / "a.mp2", kMpeg2L2_64k_22050, 30);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp2");
  ComPtr<IPin> pin = OutputPin(filter.Get());
  // The Load succeeds and creates a pin even for a stream the filter has no type for. What is
  // missing shows up when types are asked for.
  ASSERT_TRUE(pin);
  EXPECT_TRUE(OfferedTypes(pin.Get()).empty());
  CMediaType mt;
  // Asks the stream object directly, since the enumerator turns the failure into an empty list and
  // hides the code.
  EXPECT_EQ(Stream(pin.Get())->GetMediaType(&mt), E_FAIL);
}

// Created under its default-source class, the filter describes MPEG-2 and 2.5 Layers I and II as well:
// the same block without the MPEG-1 flag, accepted back by CheckMediaType. Every other stream gets the
// type it always gets.
TEST(MpegSourceFormats, TheDefaultSourceRoleDescribesMpeg2And25LayersIAndII) {
  struct Case {
    const char* name;
    FrameStream stream;
    std::vector<std::uint8_t> block;
  };
  // Neither of the first two has a whole frame length with the factor 144: 64000 * 144 is 9216000,
  // which neither 22050 nor 11025 divides. Block align is therefore 1 in both.
  const Case cases[] = {
      {"MPEG-2 Layer II 64k 22050", kMpeg2L2_64k_22050, Mpeg1Block(2, 22050, 64000, 1, 2, 0)},
      {"MPEG-2.5 Layer I 64k 11025 mono", {0xFFE740C0}, Mpeg1Block(1, 11025, 64000, 1, 1, 0)},
      {"MPEG-1 Layer II 192k 48000, as always", kMpeg1L2_192k_48000, Mpeg1Block(2, 48000, 192000, 576, 2)},
      {"MPEG-1 Layer III, as always", kMpeg1L3_128k_44100, Layer3Block(2, 44100, 16000, 417)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFrames(dir / "a.mpa", c.stream, 30);
    HRESULT hr = S_OK;
    CUnknown* pUnknown = CMpegSourceFilter::CreateDefaultSourceInstance(nullptr, &hr);
    ASSERT_NE(pUnknown, nullptr);
    ComPtr<IBaseFilter> filter;
    // The new object has a count of zero, and this lookup takes the first reference. From here on
    // the ComPtr owns the filter and destroys it at the end of the round.
    ASSERT_EQ(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    // The filter reports the class it was created under, which differs from the
    // CLSID_MpegSourceFilter of an ordinary instance.
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_MpegDefaultSource));
    ASSERT_EQ(FileSource(filter.Get())->Load(Wide(dir / "a.mpa").c_str(), nullptr), S_OK);
    ComPtr<IPin> pin = OutputPin(filter.Get());
    ASSERT_TRUE(pin);
    const std::vector<CMediaType> types = OfferedTypes(pin.Get());
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(FormatBlock(types[0]), c.block);
    EXPECT_EQ(Stream(pin.Get())->CheckMediaType(&types[0]), S_OK);
  }
}

TEST(MpegSourceFormats, PcmModeOffersTheHostsFormatThenTheConnectedOne) {
  TempDir dir;
  WriteBytes(dir / "a.pcm", std::vector<std::uint8_t>(10000, 0));
  CMediaType given = PcmType(44100, 2, 16);
  // Points into the block that given owns, so the two writes below change the type itself and have
  // to come before the Load copies it.
  auto* pGiven = reinterpret_cast<WAVEFORMATEX*>(given.pbFormat);
  pGiven->wFormatTag = 3;  // whatever the host wrote, the pin offers PCM
  pGiven->cbSize = 22;     // announces bytes the 18-byte block does not have
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.pcm", &given);
  ComPtr<IPin> pin = OutputPin(filter.Get());
  ASSERT_TRUE(pin);

  std::vector<CMediaType> types = OfferedTypes(pin.Get());
  ASSERT_EQ(types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(types[0].majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(types[0].subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(types[0].formattype, FORMAT_WaveFormatEx));
  EXPECT_EQ(types[0].lSampleSize, 4u);
  // The tag 3 has become 1 and the cbSize 22 has become 0, while the other fields are the host's.
  // 44100 Hz at 4 bytes per sample frame gives 176400 bytes per second.
  EXPECT_EQ(FormatBlock(types[0]), Bytes{}.u16(1).u16(2).u32(44100).u32(176400).u16(4).u16(16).u16(0).get());

  CMediaType connected = PcmType(22050, 1, 8);
  // Sets the type as a connection would, without needing a downstream pin. From then on this type
  // is offered in place of the host's.
  ASSERT_EQ(Stream(pin.Get())->SetMediaType(&connected), S_OK);
  types = OfferedTypes(pin.Get());
  ASSERT_EQ(types.size(), 1u);
  EXPECT_TRUE(types[0] == connected);
  // Checked separately because the comparison of two CMediaType objects leaves out the sample
  // size.
  EXPECT_EQ(types[0].lSampleSize, connected.lSampleSize);
}

TEST(MpegSourceFormats, CheckMediaTypeAcceptsAndRefuses) {
  TempDir dir;
  WriteFrames(dir / "l3.mp3", kMpeg1L3_128k_44100, 30);
  WriteFrames(dir / "l2.mp2", kMpeg1L2_192k_48000, 30);
  WriteFrames(dir / "l1.mp1", kMpeg1L1_384k_32000, 30);
  WriteFrames(dir / "m2l2.mp2", kMpeg2L2_64k_22050, 30);
  CMediaType pcm = PcmType(44100, 2, 16);
  // The order matches kinds and the columns of expected. The last filter loads the Layer III file
  // again with a PCM type, which shows that the given type and not the content selects PCM mode.
  const ComPtr<IBaseFilter> filters[] = {LoadedFilter(dir / "l3.mp3"), LoadedFilter(dir / "l2.mp2"),
                                      LoadedFilter(dir / "l1.mp1"), LoadedFilter(dir / "m2l2.mp2"),
                                      LoadedFilter(dir / "l3.mp3", &pcm)};
  const char* const kinds[] = {"MPEG-1 Layer III", "MPEG-1 Layer II", "MPEG-1 Layer I",
                               "MPEG-2 Layer II", "PCM mode"};
  constexpr GUID kOther = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  constexpr HRESULT Y = S_OK;
  constexpr HRESULT N = E_INVALIDARG;
  struct Case {
    const char* name;
    GUID major, sub, format;
    HRESULT expected[5];  // by kind, in the order above
  };
  const Case cases[] = {
      {"audio 0x55", MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx, {Y, Y, Y, Y, Y}},
      {"audio 0x50", MEDIATYPE_Audio, SubtypeOfTag(0x50), FORMAT_WaveFormatEx, {N, Y, Y, N, Y}},
      {"audio PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {N, N, N, N, Y}},
      {"audio, other subtype", MEDIATYPE_Audio, kOther, FORMAT_WaveFormatEx, {N, N, N, N, Y}},
      {"stream 0x55", MEDIATYPE_Stream, SubtypeOfTag(0x55), FORMAT_WaveFormatEx, {N, N, N, N, N}},
      {"audio 0x55, no format type", MEDIATYPE_Audio, SubtypeOfTag(0x55), GUID_NULL, {N, N, N, N, N}},
      {"audio PCM, other format type", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kOther, {N, N, N, N, N}},
  };
  for (const Case& c : cases) {
    // Built from the three GUIDs alone, so the answers below depend on them and not on the
    // contents of a format block.
    const CMediaType mt = TypeOf(c.major, c.sub, c.format);
    for (size_t k = 0; k < std::size(kinds); ++k) {
      SCOPED_TRACE(std::string(c.name) + " for " + kinds[k]);
      ComPtr<IPin> pin = OutputPin(filters[k].Get());
      EXPECT_EQ(Stream(pin.Get())->CheckMediaType(&mt), c.expected[k]);
      // Seen through the pin's interface, a refusal is S_FALSE.
      EXPECT_EQ(pin->QueryAccept(&mt), c.expected[k] == S_OK ? S_OK : S_FALSE);
    }
  }
}

// An allocator that records the properties asked of it and grants at most a given buffer size.
class RecordingAllocator : public IMemAllocator {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMemAllocator)) {
      *ppv = static_cast<IMemAllocator*>(this);
      // Takes no reference, because the allocator lives on the test's stack and its AddRef and
      // Release return fixed numbers.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    // Recorded before the failure check, so the request can be examined even in the case where the
    // allocator refuses it.
    m_request = *pRequest;
    ++m_calls;
    if (FAILED(m_hrFail)) return m_hrFail;
    *pActual = *pRequest;
    // Grants the smaller of the request and the limit. The default limit of 1 << 30 is above each
    // size in the table, so a case that does not lower it gets what it asks for.
    pActual->cbBuffer = std::min(pRequest->cbBuffer, m_maxGrant);
    pActual->cBuffers = 1;  // the count granted is not compared
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    *pProps = m_request;
    return S_OK;
  }
  // Nothing is streamed in this test, so the calls that would hand out or take back memory just
  // report that they are not implemented.
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

  ALLOCATOR_PROPERTIES m_request{};
  LONG m_maxGrant = 1 << 30;
  HRESULT m_hrFail = S_OK;
  int m_calls = 0;
};

TEST(MpegSourceFormats, DecideBufferSizeRequestsAndChecksTheGrant) {
  TempDir dir;
  WriteBytes(dir / "a.pcm", std::vector<std::uint8_t>(10000, 0));
  CMediaType given = PcmType(44100, 2, 16);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.pcm", &given);
  // The temporary ComPtr is gone after this line, but the pin belongs to the filter, so pStream
  // stays valid as long as filter holds its reference.
  CMpegSourceStream* pStream = Stream(OutputPin(filter.Get()).Get());

  CMediaType shortBlock = PcmType(44100, 2, 16);
  // 16 bytes instead of 18, so the format cannot be read as a WAVEFORMATEX and the request falls
  // back to the fixed size of 8192 with alignment 1.
  shortBlock.cbFormat = sizeof(WAVEFORMATEX) - 2;
  CMediaType noAlign = PcmType(44100, 2, 16);
  reinterpret_cast<WAVEFORMATEX*>(noAlign.pbFormat)->nBlockAlign = 0;
  const CMediaType mpeg = TypeOf(MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx);

  struct Case {
    const char* name;
    CMediaType mt;
    LONG maxGrant;
    HRESULT hrAllocator;
    LONG size, align;
    HRESULT expected;
  };
  // PCM asks for a quarter second: 176400 / 4 is 44100, and 11025 / 4 is 2756 with the fraction
  // dropped. At 3 bytes per second the quarter is 0, so 8192 is used instead. A grant equal to the
  // request passes and a smaller one fails with E_FAIL, while the allocator's own error comes back
  // unchanged.
  const Case cases[] = {
      {"MPEG type", mpeg, 1 << 30, S_OK, 8192, 1, S_OK},
      {"PCM 44100 Hz, block align 4", PcmType(44100, 2, 16), 1 << 30, S_OK, 44100, 4, S_OK},
      {"PCM 11025 Hz, block align 1", PcmType(11025, 1, 8), 1 << 30, S_OK, 2756, 1, S_OK},
      {"PCM block shorter than WAVEFORMATEX", shortBlock, 1 << 30, S_OK, 8192, 1, S_OK},
      {"PCM quarter second of 0 bytes", PcmType(3, 1, 8), 1 << 30, S_OK, 8192, 1, S_OK},
      {"PCM block align 0", noAlign, 1 << 30, S_OK, 8192, 1, S_OK},
      {"allocator grants 4096 bytes", mpeg, 4096, S_OK, 8192, 1, E_FAIL},
      {"allocator grants exactly the request", PcmType(11025, 1, 8), 2756, S_OK, 2756, 1, S_OK},
      {"allocator refuses", mpeg, 1 << 30, E_UNEXPECTED, 8192, 1, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before DecideBufferSize, which is given no type and works from the one set on
    // the pin.
    ASSERT_EQ(pStream->SetMediaType(&c.mt), S_OK);
    RecordingAllocator allocator;
    allocator.m_maxGrant = c.maxGrant;
    allocator.m_hrFail = c.hrAllocator;
    // What downstream asked for is overwritten, not consulted.
    ALLOCATOR_PROPERTIES request{99, 3, 64, 16};
    EXPECT_EQ(pStream->DecideBufferSize(&allocator, &request), c.expected);
    EXPECT_EQ(allocator.m_calls, 1);
    // The request passed in said 99 buffers of 3 bytes, alignment 64 and prefix 16, and none of
    // these reaches the allocator. It grants a single buffer instead of the 4 asked for, and that
    // alone is no failure.
    EXPECT_EQ(allocator.m_request.cBuffers, 4);
    EXPECT_EQ(allocator.m_request.cbBuffer, c.size);
    EXPECT_EQ(allocator.m_request.cbAlign, c.align);
    EXPECT_EQ(allocator.m_request.cbPrefix, 0);
  }
}

}  // namespace
}  // namespace quorvel::test
