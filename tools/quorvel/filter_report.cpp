/*
 * Asks a loaded filter what a player would learn from it and turns its format block into named
 * numbers. GatherFilterReport opens the graph, reads duration, offered type and tags, and connects
 * the pin last, because the buffers are known only from a connection. FormatFields is driven by
 * the field tables: it reads the common part, chooses an extension by the format tag and continues
 * at the offset where it stopped. COM objects obtained here are released here, and the report
 * keeps copies of what they said.
 */
#include "filter_report.h"

#include <cstdio>

#include "cli_args.h"
#include "host/media_types.h"

namespace quorvel::cli {

namespace {

struct Field {
  const char* pszName;
  ULONG cbSize;  // 2 or 4
};

// The sizes add up to 18, so an extension starts at offset 18. wFormatTag has to stay first, since
// FormatFields takes the tag from entry 0.
constexpr Field kWaveFormatEx[] = {{"wFormatTag", 2},     {"nChannels", 2},   {"nSamplesPerSec", 4},
                                   {"nAvgBytesPerSec", 4}, {"nBlockAlign", 2}, {"wBitsPerSample", 2},
                                   {"cbSize", 2}};
// 12 bytes, so a complete Layer III block takes 18 + 12 = 30.
constexpr Field kMpegLayer3[] = {
    {"wID", 2}, {"fdwFlags", 4}, {"nBlockSize", 2}, {"nFramesPerBlock", 2}, {"nCodecDelay", 2}};
// 22 bytes, so a complete MPEG-1 block takes 18 + 22 = 40.
constexpr Field kMpeg1[] = {{"fwHeadLayer", 2}, {"dwHeadBitrate", 4}, {"fwHeadMode", 2}, {"fwHeadModeExt", 2},
                            {"wHeadEmphasis", 2}, {"fwHeadFlags", 2}, {"dwPTSLow", 4},    {"dwPTSHigh", 4}};
constexpr WORD kTagMpeg1 = 0x0050;
constexpr WORD kTagMpegLayer3 = 0x0055;

// Appends the fields that fit wholly in the block, little-endian, starting at *piOffset.
template <size_t N>
bool ReadFields(const Field (&fields)[N], const BYTE* pb, ULONG cb, ULONG* piOffset,
                std::vector<std::pair<const char*, ULONG>>* pOut) {
  ULONG cbAll = 0;
  for (const Field& f : fields) cbAll += f.cbSize;
  // All or nothing: a block of 29 bytes has 11 left at offset 18, so none of the 12-byte Layer III
  // extension is read. The first test keeps the unsigned subtraction from wrapping.
  if (*piOffset > cb || cb - *piOffset < cbAll) return false;
  for (const Field& f : fields) {
    ULONG v = 0;
    for (ULONG k = 0; k < f.cbSize; ++k) v |= static_cast<ULONG>(pb[*piOffset + k]) << (8 * k);
    pOut->emplace_back(f.pszName, v);
    *piOffset += f.cbSize;
  }
  return true;
}

// The tags as a player reads them from the filter.
std::vector<TagReport> ContentTags(IBaseFilter* pFilter) {
  std::vector<TagReport> tags;
  IAMMediaContent* pContent = nullptr;
  // Without the interface the list stays empty, which differs from five entries that have no
  // value.
  if (pFilter == nullptr || FAILED(pFilter->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&pContent))) ||
      pContent == nullptr) {
    return tags;
  }
  using Getter = HRESULT (STDMETHODCALLTYPE IAMMediaContent::*)(BSTR*);
  const std::pair<const char*, Getter> properties[] = {
      {"title", &IAMMediaContent::get_Title},         {"artist", &IAMMediaContent::get_AuthorName},
      {"album", &IAMMediaContent::get_Description},   {"copyright", &IAMMediaContent::get_Copyright},
      {"comment", &IAMMediaContent::get_MoreInfoText},
  };
  for (const auto& [pszKey, get] : properties) {
    BSTR bstr = nullptr;
    TagReport tag{pszKey, std::nullopt};
    // Only S_OK with a string counts; another success code leaves the value empty. The length
    // comes from the BSTR, so an embedded null does not cut the text.
    if ((pContent->*get)(&bstr) == S_OK && bstr != nullptr) {
      tag.value = WideToUtf8(std::wstring(bstr, SysStringLen(bstr)));
    }
    SysFreeString(bstr);
    tags.push_back(std::move(tag));
  }
  pContent->Release();
  return tags;
}

}  // namespace

std::string GuidText(const GUID& g) {
  // The text is 38 characters and a terminating null.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::vector<std::pair<const char*, ULONG>> FormatFields(const BYTE* pbFormat, ULONG cbFormat) {
  std::vector<std::pair<const char*, ULONG>> fields;
  ULONG iOffset = 0;
  if (pbFormat == nullptr || !ReadFields(kWaveFormatEx, pbFormat, cbFormat, &iOffset, &fields)) return fields;
  const ULONG uTag = fields[0].second;
  if (uTag == kTagMpegLayer3) {
    // A failed read adds nothing, so the seven common fields still stand.
    ReadFields(kMpegLayer3, pbFormat, cbFormat, &iOffset, &fields);
  } else if (uTag == kTagMpeg1) {
    ReadFields(kMpeg1, pbFormat, cbFormat, &iOffset, &fields);
  }
  return fields;
}

std::optional<MediaTypeReport> OfferedMediaType(IPin* pPin) {
  IEnumMediaTypes* pEnum = nullptr;
  if (FAILED(pPin->EnumMediaTypes(&pEnum)) || pEnum == nullptr) return std::nullopt;
  AM_MEDIA_TYPE* pmt = nullptr;
  ULONG cGot = 0;
  const HRESULT hr = pEnum->Next(1, &pmt, &cGot);
  // Released before the result is tested, so the early return below does not leak it.
  pEnum->Release();
  if (hr != S_OK || cGot != 1 || pmt == nullptr) return std::nullopt;
  MediaTypeReport report;
  report.subtype = GuidText(pmt->subtype);
  report.lSampleSize = static_cast<LONG>(pmt->lSampleSize);
  report.format = FormatFields(pmt->pbFormat, pmt->cbFormat);
  host::DeleteMediaTypeCopy(pmt);
  return report;
}

HRESULT GatherFilterReport(const GraphOptions& options, FilterReport* pReport, std::string* pWhy) {
  SourceGraph source;
  HRESULT hr = source.Open(options, pWhy);
  if (FAILED(hr)) return hr;
  pReport->origin = source.FilterOrigin();
  // The duration is required; a missing type or connection only leaves its part of the report
  // empty.
  if (source.PinSeeking() == nullptr || FAILED(source.PinSeeking()->GetDuration(&pReport->rtDuration))) {
    *pWhy = "the filter's pin reports no duration";
    return E_FAIL;
  }
  pReport->mediaType = OfferedMediaType(source.OutputPin());
  pReport->tags = ContentTags(source.Filter());
  // A refused connection is not a failure, so its reason stays out of *pWhy.
  std::string whyNotConnected;
  if (SUCCEEDED(source.Connect(&whyNotConnected))) {
    ALLOCATOR_PROPERTIES props = {};
    if (SUCCEEDED(source.Sink()->GetAllocatorProperties(&props))) {
      pReport->buffers = BuffersReport{props.cBuffers, props.cbBuffer, props.cbAlign};
    }
  }
  return S_OK;
}

}  // namespace quorvel::cli
