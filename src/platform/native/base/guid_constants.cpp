/*
 * Supplies the single definition of each GUID that the header declares extern. Small constexpr
 * builders fill in the fields that related identifiers share, and identifiers with no matching
 * pattern are written out in full. Every definition is constinit, so the values are in place
 * before any dynamic initializer runs and static objects in other units can read them during
 * start-up. The header has to stay included: a namespace-scope const without an earlier extern
 * declaration has internal linkage, and other units would then fail to link.
 */
#include "platform/native/base/guid_constants.h"

namespace {
// Identifiers of the COM base interfaces share this tail.
constexpr GUID ComGuid(std::uint32_t first) { return {first, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
// The streaming runtime's first interfaces and classes share these tails.
constexpr GUID QuartzInterface(std::uint32_t first) {
  // For 0x56A86895 this is 56A86895-0AD4-11CE-B03A-0020AF0BA770 in printed form: the first two
  // bytes of Data4 make the fourth group.
  return {first, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
constexpr GUID QuartzClass(std::uint32_t first) {
  // Differs from QuartzInterface in the second field and the first two bytes of Data4. Using the
  // wrong builder still compiles, but gives an identifier that Windows does not know by that name.
  return {first, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
// Audio subtypes are the format tag in the wave-format GUID pattern.
constexpr GUID WaveSubtype(std::uint32_t tag) {
  // Tag 0x50 gives 00000050-0000-0010-8000-00AA00389B71. A 16-bit tag leaves the upper half of the
  // first field zero; a four-character code fills all 32 bits.
  return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID TimeFormat(std::uint32_t first) {
  return {first, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
}
constexpr GUID DeviceCategory(std::uint32_t first, std::uint16_t second, std::uint16_t third, std::uint8_t b1) {
  // The tail varies in its second byte alone. With b1 = 0x4E, CLSID_FilterMapper2 below becomes
  // CDA42200-BD88-11D0-BD4E-00A0C911CE86.
  return {first, second, third, {0xBD, b1, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
}
}  // namespace

constinit const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constinit const IID IID_IUnknown = ComGuid(0x00000000);
constinit const IID IID_IClassFactory = ComGuid(0x00000001);
constinit const IID IID_IPersist = ComGuid(0x0000010C);
constinit const IID IID_IPersistStream = ComGuid(0x00000109);
constinit const IID IID_IMoniker = ComGuid(0x0000000F);
constinit const IID IID_IEnumMoniker = ComGuid(0x00000102);

constinit const IID IID_IMediaFilter = QuartzInterface(0x56A86899);
constinit const IID IID_IBaseFilter = QuartzInterface(0x56A86895);
constinit const IID IID_IEnumPins = QuartzInterface(0x56A86892);
constinit const IID IID_IPin = QuartzInterface(0x56A86891);
// Fits none of the builders' patterns, so all the fields are spelled out.
constinit const IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constinit const IID IID_IMemInputPin = QuartzInterface(0x56A8689D);
constinit const IID IID_IMemAllocator = QuartzInterface(0x56A8689C);
constinit const IID IID_IMediaSample = QuartzInterface(0x56A8689A);
// Differs from IID_IMediaSeeking in one digit of the first field, 4 against 0.
constinit const IID IID_IMediaSample2 = {0x36B73884, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
constinit const IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
constinit const IID IID_IQualityControl = QuartzInterface(0x56A868A5);
constinit const IID IID_IAMFilterMiscFlags = {0x2DD74950, 0xA890, 0x11D1, {0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
constinit const IID IID_IReferenceClock = QuartzInterface(0x56A86897);
constinit const IID IID_IFilterGraph = QuartzInterface(0x56A8689F);
constinit const IID IID_IEnumFilters = QuartzInterface(0x56A86893);
constinit const IID IID_IMediaEventSink = QuartzInterface(0x56A868A2);
constinit const IID IID_IFileSourceFilter = QuartzInterface(0x56A868A6);
// The tail ends in 0x20, where the similar one of IID_IMediaSeeking ends in 0x60.
constinit const IID IID_IAMovieSetup = {0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};
constinit const IID IID_IFilterMapper = QuartzInterface(0x56A868A3);
// Close to IID_IAMFilterMiscFlags: the second byte of Data4 is 0xE1 here and 0xE8 there.
constinit const IID IID_IFilterMapper2 = {0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
constinit const IID IID_IEnumRegFilters = QuartzInterface(0x56A868A4);

constinit const CLSID CLSID_MemoryAllocator = {0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constinit const CLSID CLSID_FilterMapper = QuartzClass(0xE436EBB2);
constinit const CLSID CLSID_FilterMapper2 = DeviceCategory(0xCDA42200, 0xBD88, 0x11D0, 0x4E);
constinit const CLSID CLSID_FilterGraph = QuartzClass(0xE436EBB3);
constinit const CLSID CLSID_FilterGraphNoThread = QuartzClass(0xE436EBB8);
constinit const CLSID CLSID_SystemClock = QuartzClass(0xE436EBB1);
constinit const CLSID CLSID_AsyncReader = QuartzClass(0xE436EBB5);
constinit const CLSID CLSID_LegacyAmFilterCategory = DeviceCategory(0x083863F1, 0x70DE, 0x11D0, 0x40);
constinit const CLSID CLSID_AudioRendererCategory = DeviceCategory(0xE0F158E1, 0xCB04, 0x11D0, 0x4E);
constinit const CLSID CLSID_ActiveMovieCategories = DeviceCategory(0xDA4E3DA0, 0xD07D, 0x11D0, 0x50);
// Has the tail that DeviceCategory builds, with 0x3B as b1.
constinit const CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// The code is packed low byte first: 0x61 'a', 0x75 'u', 0x64 'd', 0x73 's'.
constinit const GUID MEDIATYPE_Audio = WaveSubtype(0x73647561);  // 'auds'
// Shares its tail with the classes above, so the first field alone separates them: 0xE436EB83
// here, 0xE436EBB3 for CLSID_FilterGraph.
constinit const GUID MEDIATYPE_Stream = QuartzClass(0xE436EB83);
// The first field equals WAVE_FORMAT_PCM, the tag a WAVEFORMATEX carries for the same data.
constinit const GUID MEDIASUBTYPE_PCM = WaveSubtype(0x00000001);
constinit const GUID MEDIASUBTYPE_MPEG1Packet = QuartzClass(0xE436EB80);
constinit const GUID MEDIASUBTYPE_MPEG1Payload = QuartzClass(0xE436EB81);
constinit const GUID MEDIASUBTYPE_MPEG1AudioPayload = WaveSubtype(0x00000050);
constinit const GUID MEDIASUBTYPE_MPEG1System = QuartzClass(0xE436EB84);
constinit const GUID MEDIASUBTYPE_MPEG1Audio = QuartzClass(0xE436EB87);
constinit const GUID MEDIASUBTYPE_WAVE = QuartzClass(0xE436EB8B);
constinit const GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constinit const GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constinit const GUID FORMAT_MPEGStreams = {0x05589F83, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Equal to GUID_NULL under operator==, which compares bytes, yet a separate object with its own
// address.
constinit const GUID TIME_FORMAT_NONE = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constinit const GUID TIME_FORMAT_FRAME = TimeFormat(0x7B785570);
constinit const GUID TIME_FORMAT_BYTE = TimeFormat(0x7B785571);
constinit const GUID TIME_FORMAT_SAMPLE = TimeFormat(0x7B785572);
constinit const GUID TIME_FORMAT_FIELD = TimeFormat(0x7B785573);
constinit const GUID TIME_FORMAT_MEDIA_TIME = TimeFormat(0x7B785574);
