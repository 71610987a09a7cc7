// Values, layouts and method orders that code written against the Windows names relies on. The same
// source builds against the system's SDK in the cross build, so every expectation here is checked
// against the real headers as well.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/windows_api.h"

namespace {

// The text takes 36 characters and a terminator, which fits in 40 bytes. Hex digits are upper
// case, so the expected strings in the table must be too.
std::string GuidText(const GUID& g) {
  char text[40];
  // The last two groups both come from Data4: its first two bytes form the fourth group and the
  // other six the fifth. Data1 is cast because %X expects an unsigned int and the SDK declares it
  // as unsigned long; the smaller fields are promoted by the call.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The row points to the constant itself and holds the expected text, so a mismatch prints two
// readable GUIDs instead of raw bytes.
struct GuidCase {
  const char* name;
  const GUID* guid;
  const char* text;
};

TEST(PlatformDeclarations, GuidValues) {
  // The PCM and MPEG1AudioPayload subtypes carry a wave format tag in Data1: 00000001 is
  // WAVE_FORMAT_PCM and 00000050 is WAVE_FORMAT_MPEG, the values checked in FlagAndEventValues.
  // The remaining groups are the same for both.
  const GuidCase cases[] = {
      {"GUID_NULL", &GUID_NULL, "00000000-0000-0000-0000-000000000000"},
      {"IID_IUnknown", &IID_IUnknown, "00000000-0000-0000-C000-000000000046"},
      {"IID_IClassFactory", &IID_IClassFactory, "00000001-0000-0000-C000-000000000046"},
      {"IID_IPersist", &IID_IPersist, "0000010C-0000-0000-C000-000000000046"},
      {"IID_IMoniker", &IID_IMoniker, "0000000F-0000-0000-C000-000000000046"},
      {"IID_IEnumMoniker", &IID_IEnumMoniker, "00000102-0000-0000-C000-000000000046"},
      {"IID_IMediaFilter", &IID_IMediaFilter, "56A86899-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IBaseFilter", &IID_IBaseFilter, "56A86895-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IEnumPins", &IID_IEnumPins, "56A86892-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IPin", &IID_IPin, "56A86891-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IEnumMediaTypes", &IID_IEnumMediaTypes, "89C31040-846B-11CE-97D3-00AA0055595A"},
      {"IID_IMemInputPin", &IID_IMemInputPin, "56A8689D-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IMemAllocator", &IID_IMemAllocator, "56A8689C-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IMediaSample", &IID_IMediaSample, "56A8689A-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IMediaSeeking", &IID_IMediaSeeking, "36B73880-C2C8-11CF-8B46-00805F6CEF60"},
      {"IID_IQualityControl", &IID_IQualityControl, "56A868A5-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IReferenceClock", &IID_IReferenceClock, "56A86897-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IFilterGraph", &IID_IFilterGraph, "56A8689F-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IMediaEventSink", &IID_IMediaEventSink, "56A868A2-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IFileSourceFilter", &IID_IFileSourceFilter, "56A868A6-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IAMovieSetup", &IID_IAMovieSetup, "A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20"},
      {"IID_IFilterMapper", &IID_IFilterMapper, "56A868A3-0AD4-11CE-B03A-0020AF0BA770"},
      {"IID_IFilterMapper2", &IID_IFilterMapper2, "B79BB0B0-33C1-11D1-ABE1-00A0C905F375"},
      {"CLSID_MemoryAllocator", &CLSID_MemoryAllocator, "1E651CC0-B199-11D0-8212-00C04FC32C45"},
      {"CLSID_FilterMapper", &CLSID_FilterMapper, "E436EBB2-524F-11CE-9F53-0020AF0BA770"},
      {"CLSID_FilterMapper2", &CLSID_FilterMapper2, "CDA42200-BD88-11D0-BD4E-00A0C911CE86"},
      {"CLSID_FilterGraph", &CLSID_FilterGraph, "E436EBB3-524F-11CE-9F53-0020AF0BA770"},
      {"CLSID_LegacyAmFilterCategory", &CLSID_LegacyAmFilterCategory, "083863F1-70DE-11D0-BD40-00A0C911CE86"},
      {"MEDIATYPE_Audio", &MEDIATYPE_Audio, "73647561-0000-0010-8000-00AA00389B71"},
      {"MEDIATYPE_Stream", &MEDIATYPE_Stream, "E436EB83-524F-11CE-9F53-0020AF0BA770"},
      {"MEDIASUBTYPE_PCM", &MEDIASUBTYPE_PCM, "00000001-0000-0010-8000-00AA00389B71"},
      {"MEDIASUBTYPE_MPEG1AudioPayload", &MEDIASUBTYPE_MPEG1AudioPayload, "00000050-0000-0010-8000-00AA00389B71"},
      {"MEDIASUBTYPE_MPEG1Audio", &MEDIASUBTYPE_MPEG1Audio, "E436EB87-524F-11CE-9F53-0020AF0BA770"},
      {"FORMAT_WaveFormatEx", &FORMAT_WaveFormatEx, "05589F81-C356-11CE-BF01-00AA0055595A"},
      {"FORMAT_None", &FORMAT_None, "0F6417D6-C318-11D0-A43F-00A0C9223196"},
      {"TIME_FORMAT_NONE", &TIME_FORMAT_NONE, "00000000-0000-0000-0000-000000000000"},
      {"TIME_FORMAT_FRAME", &TIME_FORMAT_FRAME, "7B785570-8C82-11CF-BC0C-00AA00AC74F6"},
      {"TIME_FORMAT_BYTE", &TIME_FORMAT_BYTE, "7B785571-8C82-11CF-BC0C-00AA00AC74F6"},
      {"TIME_FORMAT_SAMPLE", &TIME_FORMAT_SAMPLE, "7B785572-8C82-11CF-BC0C-00AA00AC74F6"},
      {"TIME_FORMAT_FIELD", &TIME_FORMAT_FIELD, "7B785573-8C82-11CF-BC0C-00AA00AC74F6"},
      {"TIME_FORMAT_MEDIA_TIME", &TIME_FORMAT_MEDIA_TIME, "7B785574-8C82-11CF-BC0C-00AA00AC74F6"},
  };
  for (const GuidCase& c : cases) EXPECT_EQ(GuidText(*c.guid), c.text) << c.name;
  // Compared by value, so it makes no difference whether these names are aliases of GUID_NULL or
  // separate objects.
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_NULL, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(CLSID_NULL, GUID_NULL));
}

TEST(PlatformDeclarations, GuidComparisonCoversEveryByte) {
  for (size_t byte = 0; byte < sizeof(GUID); ++byte) {
    // A new copy each round keeps the difference to exactly one byte.
    GUID other = MEDIASUBTYPE_PCM;
    // XOR with 1 flips the lowest bit, so the byte changes whatever its value was. A GUID has 16
    // bytes, which gives 16 rounds; a comparison that left out the tail of Data4, for example,
    // would fail in the last ones.
    reinterpret_cast<unsigned char*>(&other)[byte] ^= 0x01;
    EXPECT_FALSE(IsEqualGUID(other, MEDIASUBTYPE_PCM)) << "byte " << byte;
    // The operator is checked apart from IsEqualGUID, because it need not be built on the same
    // comparison.
    EXPECT_TRUE(other != MEDIASUBTYPE_PCM) << "byte " << byte;
  }
}

// The value is kept as a signed HRESULT and the expectation as unsigned, so the tables can show
// codes in their usual hex form. FlagAndEventValues uses the same row type for its flags.
struct CodeCase {
  const char* name;
  HRESULT value;
  unsigned expected;
};

TEST(PlatformDeclarations, ResultCodes) {
  // The top bit separates failure from success: the codes beginning with 0x8 are errors, while
  // S_FALSE and the two VFW_S_ codes have it clear.
  const CodeCase cases[] = {
      {"S_FALSE", S_FALSE, 0x00000001u},
      {"E_NOTIMPL", E_NOTIMPL, 0x80004001u},
      {"E_NOINTERFACE", E_NOINTERFACE, 0x80004002u},
      {"E_POINTER", E_POINTER, 0x80004003u},
      {"E_FAIL", E_FAIL, 0x80004005u},
      {"E_UNEXPECTED", E_UNEXPECTED, 0x8000FFFFu},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000Eu},
      {"E_INVALIDARG", E_INVALIDARG, 0x80070057u},
      {"CLASS_E_NOAGGREGATION", CLASS_E_NOAGGREGATION, 0x80040110u},
      {"CLASS_E_CLASSNOTAVAILABLE", CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, 0x80040154u},
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, 0x800401F0u},
      {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, 0x80010106u},
      {"VFW_S_NO_MORE_ITEMS", VFW_S_NO_MORE_ITEMS, 0x00040103u},
      {"VFW_S_STATE_INTERMEDIATE", VFW_S_STATE_INTERMEDIATE, 0x00040237u},
      {"VFW_E_ALREADY_CONNECTED", VFW_E_ALREADY_CONNECTED, 0x80040204u},
      {"VFW_E_NO_ACCEPTABLE_TYPES", VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207u},
      {"VFW_E_INVALID_DIRECTION", VFW_E_INVALID_DIRECTION, 0x80040208u},
      {"VFW_E_NOT_CONNECTED", VFW_E_NOT_CONNECTED, 0x80040209u},
      {"VFW_E_NO_ALLOCATOR", VFW_E_NO_ALLOCATOR, 0x8004020Au},
      {"VFW_E_BADALIGN", VFW_E_BADALIGN, 0x8004020Eu},
      {"VFW_E_BUFFERS_OUTSTANDING", VFW_E_BUFFERS_OUTSTANDING, 0x80040210u},
      {"VFW_E_NOT_COMMITTED", VFW_E_NOT_COMMITTED, 0x80040211u},
      {"VFW_E_SIZENOTSET", VFW_E_SIZENOTSET, 0x80040212u},
      {"VFW_E_NOT_FOUND", VFW_E_NOT_FOUND, 0x80040216u},
      {"VFW_E_NOT_STOPPED", VFW_E_NOT_STOPPED, 0x80040224u},
      {"VFW_E_WRONG_STATE", VFW_E_WRONG_STATE, 0x80040227u},
      {"VFW_E_TYPE_NOT_ACCEPTED", VFW_E_TYPE_NOT_ACCEPTED, 0x8004022Au},
      {"VFW_E_TIMEOUT", VFW_E_TIMEOUT, 0x8004022Eu},
      {"VFW_E_SAMPLE_TIME_NOT_SET", VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249u},
      {"VFW_E_MEDIA_TIME_NOT_SET", VFW_E_MEDIA_TIME_NOT_SET, 0x80040251u},
  };
  // The cast keeps the 32 bits and drops the sign: E_FAIL is -2147467259 as a signed value and
  // 0x80004005 as an unsigned one.
  for (const CodeCase& c : cases) EXPECT_EQ(static_cast<unsigned>(c.value), c.expected) << c.name;
  // The macros look only at the sign, so a nonzero code such as VFW_S_NO_MORE_ITEMS still counts
  // as success. Callers that compare with S_OK would treat it differently.
  EXPECT_TRUE(FAILED(VFW_E_NOT_COMMITTED));
  EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
}

TEST(PlatformDeclarations, FlagAndEventValues) {
  // These constants pass through HRESULT only to share the row type; the largest is 0x600000, so
  // none changes sign. Equal numbers are not mistakes where the names belong to different flag
  // sets: AM_SEEKING_NoFlush modifies a seek while AM_SEEKING_CanGetDuration reports a capability,
  // and both are 0x20. AM_SEEKING_IncrementalPositioning is 3, a positioning mode of its own that
  // shares bits with modes 1 and 2.
  const CodeCase cases[] = {
      {"EC_COMPLETE", EC_COMPLETE, 0x01},
      {"EC_USERABORT", EC_USERABORT, 0x02},
      {"EC_ERRORABORT", EC_ERRORABORT, 0x03},
      {"MERIT_UNLIKELY", MERIT_UNLIKELY, 0x400000},
      {"MERIT_NORMAL", MERIT_NORMAL, 0x600000},
      {"MERIT_DO_NOT_USE", MERIT_DO_NOT_USE, 0x200000},
      {"AM_SEEKING_AbsolutePositioning", AM_SEEKING_AbsolutePositioning, 0x1},
      {"AM_SEEKING_RelativePositioning", AM_SEEKING_RelativePositioning, 0x2},
      {"AM_SEEKING_IncrementalPositioning", AM_SEEKING_IncrementalPositioning, 0x3},
      {"AM_SEEKING_SeekToKeyFrame", AM_SEEKING_SeekToKeyFrame, 0x4},
      {"AM_SEEKING_ReturnTime", AM_SEEKING_ReturnTime, 0x8},
      {"AM_SEEKING_Segment", AM_SEEKING_Segment, 0x10},
      {"AM_SEEKING_NoFlush", AM_SEEKING_NoFlush, 0x20},
      {"AM_SEEKING_CanGetDuration", AM_SEEKING_CanGetDuration, 0x20},
      {"AM_SEEKING_CanDoSegments", AM_SEEKING_CanDoSegments, 0x80},
      {"AM_SAMPLE_DATADISCONTINUITY", AM_SAMPLE_DATADISCONTINUITY, 0x4},
      {"AM_SAMPLE_TIMEVALID", AM_SAMPLE_TIMEVALID, 0x10},
      {"AM_SAMPLE_STOPVALID", AM_SAMPLE_STOPVALID, 0x100},
      {"AM_GBF_NOWAIT", AM_GBF_NOWAIT, 4},
      {"REG_PINFLAG_B_OUTPUT", REG_PINFLAG_B_OUTPUT, 0x8},
      {"WAVE_FORMAT_PCM", WAVE_FORMAT_PCM, 0x0001},
      {"WAVE_FORMAT_MPEG", WAVE_FORMAT_MPEG, 0x0050},
      {"WAVE_FORMAT_MPEGLAYER3", WAVE_FORMAT_MPEGLAYER3, 0x0055},
      {"MPEGLAYER3_WFX_EXTRA_BYTES", MPEGLAYER3_WFX_EXTRA_BYTES, 12},
      {"MPEGLAYER3_ID_MPEG", MPEGLAYER3_ID_MPEG, 1},
      {"MPEGLAYER3_FLAG_PADDING_OFF", MPEGLAYER3_FLAG_PADDING_OFF, 2},
      {"ACM_MPEG_LAYER2", ACM_MPEG_LAYER2, 2},
      {"ACM_MPEG_SINGLECHANNEL", ACM_MPEG_SINGLECHANNEL, 8},
      {"ACM_MPEG_PROTECTIONBIT", ACM_MPEG_PROTECTIONBIT, 8},
      {"ACM_MPEG_ID_MPEG1", ACM_MPEG_ID_MPEG1, 0x10},
      {"COINIT_MULTITHREADED", COINIT_MULTITHREADED, 0},
      {"COINIT_APARTMENTTHREADED", COINIT_APARTMENTTHREADED, 2},
      {"CLSCTX_INPROC_SERVER", CLSCTX_INPROC_SERVER, 1},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(static_cast<unsigned>(c.value), c.expected) << c.name;
  // Filter states and pin directions cross module boundaries as plain integers, so the numbers
  // matter and not only the names.
  EXPECT_EQ(State_Stopped, 0);
  EXPECT_EQ(State_Paused, 1);
  EXPECT_EQ(State_Running, 2);
  EXPECT_EQ(PINDIR_INPUT, 0);
  EXPECT_EQ(PINDIR_OUTPUT, 1);
}

// Sizes and field offsets of the records that cross module boundaries, as the Windows ABI of the build's
// width lays them out (the 32-bit build's pointers take 4 bytes and align to 4).
TEST(PlatformDeclarations, RecordLayouts) {
  // The fields add up to 18 bytes: five 2-byte and two 4-byte ones. Ordinary 4-byte alignment
  // would pad the size to 20, so this holds only while the structure is packed. A wrong size here
  // stops the build rather than failing the test.
  static_assert(sizeof(WAVEFORMATEX) == 18);
  // This is the 18-byte WAVEFORMATEX plus the 12 bytes of MPEGLAYER3_WFX_EXTRA_BYTES. The MPEG-1
  // record below adds 22 bytes to the same header.
  static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);
  static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
  static_assert(sizeof(REFERENCE_TIME) == 8);
  // A native long is 8 bytes on 64-bit Linux, so LONG, DWORD and HRESULT cannot simply be long
  // types there; the records and result codes need 4 bytes.
  static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(HRESULT) == 4);
  constexpr bool k64 = sizeof(void*) == 8;
  // Picks the expectation for the pointer width of this build. In AM_MEDIA_TYPE, for example,
  // formattype starts at 44 and ends at 60. A 4-byte pointer pUnk can follow at 60, but an 8-byte
  // one has to move to 64. cbFormat then lies at 72 or 64, and pbFormat at 80 or 68, where the
  // 64-bit layout again skips 4 bytes to align the pointer. The total is 88 or 72.
  constexpr auto by_width = [](size_t bits64, size_t bits32) { return k64 ? bits64 : bits32; };
  // These sizes are compared at run time, unlike the assertions above, so one run lists each row
  // that is wrong by name.
  struct Layout {
    const char* name;
    size_t actual;
    size_t expected;
  };
  // PIN_INFO holds a pointer and a 4-byte direction before the name, which therefore starts at 12
  // or 8. Its expected size is rounded up to a whole number of pointers: with 128 characters of 4
  // bytes on a 64-bit build, 12 + 512 = 524 becomes 528. FILTER_INFO needs no rounding, because
  // its name already ends on a pointer boundary.
  const Layout cases[] = {
      {"MPEGLAYER3WAVEFORMAT.wID", offsetof(MPEGLAYER3WAVEFORMAT, wID), 18},
      {"MPEGLAYER3WAVEFORMAT.fdwFlags", offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags), 20},
      {"MPEGLAYER3WAVEFORMAT.nCodecDelay", offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay), 28},
      {"MPEG1WAVEFORMAT.dwHeadBitrate", offsetof(MPEG1WAVEFORMAT, dwHeadBitrate), 20},
      {"MPEG1WAVEFORMAT.fwHeadFlags", offsetof(MPEG1WAVEFORMAT, fwHeadFlags), 30},
      {"MPEG1WAVEFORMAT.dwPTSHigh", offsetof(MPEG1WAVEFORMAT, dwPTSHigh), 36},
      {"AM_MEDIA_TYPE", sizeof(AM_MEDIA_TYPE), by_width(88, 72)},
      {"AM_MEDIA_TYPE.lSampleSize", offsetof(AM_MEDIA_TYPE, lSampleSize), 40},
      {"AM_MEDIA_TYPE.formattype", offsetof(AM_MEDIA_TYPE, formattype), 44},
      {"AM_MEDIA_TYPE.pUnk", offsetof(AM_MEDIA_TYPE, pUnk), by_width(64, 60)},
      {"AM_MEDIA_TYPE.cbFormat", offsetof(AM_MEDIA_TYPE, cbFormat), by_width(72, 64)},
      {"AM_MEDIA_TYPE.pbFormat", offsetof(AM_MEDIA_TYPE, pbFormat), by_width(80, 68)},
      {"ALLOCATOR_PROPERTIES", sizeof(ALLOCATOR_PROPERTIES), 16},
      // Natively WCHAR is the compiler's wchar_t (4 bytes), so the names in these two take their room.
      {"PIN_INFO", sizeof(PIN_INFO),
       (by_width(12, 8) + MAX_PIN_NAME * sizeof(WCHAR) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)},
      {"PIN_INFO.achName", offsetof(PIN_INFO, achName), by_width(12, 8)},
      {"FILTER_INFO", sizeof(FILTER_INFO), MAX_FILTER_NAME * sizeof(WCHAR) + sizeof(void*)},
      {"Quality", sizeof(Quality), 24},
      {"REGFILTERPINS", sizeof(REGFILTERPINS), by_width(56, 36)},
      {"REGFILTERPINS2", sizeof(REGFILTERPINS2), by_width(48, 28)},
      {"REGFILTER2", sizeof(REGFILTER2), by_width(24, 16)},
      {"REGFILTER2.rgPins", offsetof(REGFILTER2, rgPins), by_width(16, 12)},
      {"REGFILTER2.rgPins2", offsetof(REGFILTER2, rgPins2), by_width(16, 12)},
  };
  for (const Layout& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The slot a virtual method occupies in its interface's table, from the pointer-to-member encoding of
// the Itanium C++ ABI that both compilers of this project use (slot offset + 1).
template <typename Method>
size_t SlotOf(Method method) {
  // Mirrors the two words of a pointer to member. For a virtual method ptr encodes the place in
  // the table; adj, the adjustment of the object pointer, is not needed for the slot.
  struct Encoded {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } encoded;
  // An ABI that stores pointers to members in another size is stopped here at compile time, before
  // the copy below could read the wrong bytes.
  static_assert(sizeof(Method) == sizeof(Encoded));
  // Copying the bytes avoids reading the pointer to member through an unrelated type, which the
  // aliasing rules forbid.
  std::memcpy(&encoded, &method, sizeof encoded);
  // For IUnknown::Release on a 64-bit build ptr is 17, and (17 - 1) / 8 gives slot 2; on a 32-bit
  // build it is 9, and (9 - 1) / 4 gives 2 again. The result has a meaning only for virtual
  // methods, since for others ptr is the function's address.
  return (encoded.ptr - 1) / sizeof(void*);
}

// The slot is worked out while the table is being built, because the methods have different types
// and could not share one pointer field.
struct Slot {
  const char* name;
  size_t actual;
  size_t expected;
};

TEST(PlatformDeclarations, MethodOrder) {
  // Separately compiled code calls these methods by slot number, so the declaration order is part
  // of the binary contract. Slots count inherited methods: IUnknown fills 0 to 2, so
  // IPersist::GetClassID is 3, IMediaFilter goes on from 4 to 9, and IBaseFilter::EnumPins is 10.
  // A method added or removed ahead of a listed one shifts its number, which is why rows near the
  // end of an interface cover much of what stands before them. When an interface is changed, its
  // derived interfaces move as well.
  const Slot cases[] = {
      {"IUnknown::Release", SlotOf(&IUnknown::Release), 2},
      {"IClassFactory::LockServer", SlotOf(&IClassFactory::LockServer), 4},
      {"IPersist::GetClassID", SlotOf(&IPersist::GetClassID), 3},
      {"IMoniker::BindToObject", SlotOf(&IMoniker::BindToObject), 8},
      {"IMoniker::GetDisplayName", SlotOf(&IMoniker::GetDisplayName), 20},
      {"IMoniker::IsSystemMoniker", SlotOf(&IMoniker::IsSystemMoniker), 22},
      {"IEnumMoniker::Clone", SlotOf(&IEnumMoniker::Clone), 6},
      {"IMediaFilter::Stop", SlotOf(&IMediaFilter::Stop), 4},
      {"IMediaFilter::GetSyncSource", SlotOf(&IMediaFilter::GetSyncSource), 9},
      {"IBaseFilter::EnumPins", SlotOf(&IBaseFilter::EnumPins), 10},
      {"IBaseFilter::JoinFilterGraph", SlotOf(&IBaseFilter::JoinFilterGraph), 13},
      {"IBaseFilter::QueryVendorInfo", SlotOf(&IBaseFilter::QueryVendorInfo), 14},
      {"IEnumPins::Next", SlotOf(&IEnumPins::Next), 3},
      {"IEnumPins::Clone", SlotOf(&IEnumPins::Clone), 6},
      {"IPin::Connect", SlotOf(&IPin::Connect), 3},
      {"IPin::QueryPinInfo", SlotOf(&IPin::QueryPinInfo), 8},
      {"IPin::QueryAccept", SlotOf(&IPin::QueryAccept), 11},
      {"IPin::EndOfStream", SlotOf(&IPin::EndOfStream), 14},
      {"IPin::NewSegment", SlotOf(&IPin::NewSegment), 17},
      {"IEnumMediaTypes::Clone", SlotOf(&IEnumMediaTypes::Clone), 6},
      {"IMemInputPin::Receive", SlotOf(&IMemInputPin::Receive), 6},
      {"IMemInputPin::ReceiveCanBlock", SlotOf(&IMemInputPin::ReceiveCanBlock), 8},
      {"IMemAllocator::Commit", SlotOf(&IMemAllocator::Commit), 5},
      {"IMemAllocator::ReleaseBuffer", SlotOf(&IMemAllocator::ReleaseBuffer), 8},
      {"IMediaSample::GetSize", SlotOf(&IMediaSample::GetSize), 4},
      {"IMediaSample::GetActualDataLength", SlotOf(&IMediaSample::GetActualDataLength), 11},
      {"IMediaSample::IsDiscontinuity", SlotOf(&IMediaSample::IsDiscontinuity), 15},
      {"IMediaSample::SetMediaTime", SlotOf(&IMediaSample::SetMediaTime), 18},
      {"IMediaSeeking::GetDuration", SlotOf(&IMediaSeeking::GetDuration), 10},
      {"IMediaSeeking::SetPositions", SlotOf(&IMediaSeeking::SetPositions), 14},
      {"IMediaSeeking::SetRate", SlotOf(&IMediaSeeking::SetRate), 17},
      {"IMediaSeeking::GetPreroll", SlotOf(&IMediaSeeking::GetPreroll), 19},
      {"IQualityControl::SetSink", SlotOf(&IQualityControl::SetSink), 4},
      {"IReferenceClock::Unadvise", SlotOf(&IReferenceClock::Unadvise), 6},
      {"IFilterGraph::ConnectDirect", SlotOf(&IFilterGraph::ConnectDirect), 7},
      {"IFilterGraph::SetDefaultSyncSource", SlotOf(&IFilterGraph::SetDefaultSyncSource), 10},
      {"IMediaEventSink::Notify", SlotOf(&IMediaEventSink::Notify), 3},
      {"IFileSourceFilter::GetCurFile", SlotOf(&IFileSourceFilter::GetCurFile), 4},
      {"IAMovieSetup::Unregister", SlotOf(&IAMovieSetup::Unregister), 4},
      {"IFilterMapper::RegisterPin", SlotOf(&IFilterMapper::RegisterPin), 5},
      {"IFilterMapper::EnumMatchingFilters", SlotOf(&IFilterMapper::EnumMatchingFilters), 10},
      {"IFilterMapper2::RegisterFilter", SlotOf(&IFilterMapper2::RegisterFilter), 5},
      {"IFilterMapper2::EnumMatchingFilters", SlotOf(&IFilterMapper2::EnumMatchingFilters), 6},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one misplaced method shows up as the whole
  // run of rows shifted behind it.
  for (const Slot& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
