/*
 * Gives the filter tests their input files, a filter to load them into and media types to offer
 * it. Files come from generated frames or raw bytes; NewFilter creates the filter, LoadedFilter
 * adds the file through FileSource, and OutputPin then finds the pin that Stream turns into the
 * class behind it. Failed steps are reported as gtest failures in the calling test.
 */
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/mpeg_bytes.h"

namespace quorvel::test {

void WriteFrames(const std::filesystem::path& file, const FrameStream& stream, unsigned frames,
                 bool padFirst, unsigned tailBytes) {
  craft::Bytes bytes;
  // Bit 0x200 is the padding bit of an MPEG audio header. Only this frame gets it: three frames
  // with padFirst are one padded and two plain ones.
  if (frames > 0) craft::Append(bytes, craft::Frame(padFirst ? stream.header | 0x200 : stream.header));
  if (frames > 1) craft::Append(bytes, craft::Frames(stream.header, static_cast<int>(frames - 1)));
  bytes.resize(bytes.size() + tailBytes, 0);
  WriteBytes(file, bytes);
}

void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion leaves only this function, which is why it returns void; the calling test
  // runs on.
  ASSERT_TRUE(out.good()) << file;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) { return craft::ReadAll(file); }

Bytes& Bytes::u16(std::uint16_t v) {
  m_bytes.push_back(static_cast<std::uint8_t>(v));
  m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}

Bytes& Bytes::u32(std::uint32_t v) {
  // Low half first, so 44100 (0xAC44) becomes 44 AC 00 00.
  u16(static_cast<std::uint16_t>(v));
  return u16(static_cast<std::uint16_t>(v >> 16));
}

std::wstring Wide(const std::filesystem::path& file) { return file.wstring(); }

ComPtr<IBaseFilter> NewFilter() {
  HRESULT hr = S_OK;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  EXPECT_NE(pUnknown, nullptr);
  EXPECT_EQ(hr, S_OK);
  ComPtr<IBaseFilter> filter;
  if (pUnknown != nullptr) {
    EXPECT_EQ(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
  }
  return filter;
}

ComPtr<IFileSourceFilter> FileSource(IBaseFilter* pFilter) {
  ComPtr<IFileSourceFilter> source;
  EXPECT_EQ(pFilter->QueryInterface(IID_IFileSourceFilter, source.PutVoid()), S_OK);
  return source;
}

ComPtr<IPin> OutputPin(IBaseFilter* pFilter) {
  ComPtr<IPin> pin;
  // A failed lookup gives null rather than a test failure, so tests can check that there is no
  // pin.
  if (FAILED(pFilter->FindPin(L"1", pin.Put()))) pin.Reset();
  return pin;
}

// The cast is unchecked: the pin must be one of this filter's own.
CMpegSourceStream* Stream(IPin* pPin) { return static_cast<CMpegSourceStream*>(pPin); }

ComPtr<IBaseFilter> LoadedFilter(const std::filesystem::path& file, const AM_MEDIA_TYPE* pmt) {
  ComPtr<IBaseFilter> filter = NewFilter();
  EXPECT_EQ(FileSource(filter.Get())->Load(Wide(file).c_str(), pmt), S_OK) << file;
  return filter;
}

CMediaType PcmType(DWORD nSamplesPerSec, WORD nChannels, WORD wBitsPerSample) {
  CMediaType mt;
  auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *pwfx = WAVEFORMATEX{};
  pwfx->wFormatTag = WAVE_FORMAT_PCM;
  pwfx->nChannels = nChannels;
  pwfx->nSamplesPerSec = nSamplesPerSec;
  pwfx->wBitsPerSample = wBitsPerSample;
  // Bytes for one sample of all channels: 2 channels of 16 bits give 4, and at 44100 Hz that makes
  // 176400 bytes per second below.
  pwfx->nBlockAlign = static_cast<WORD>(nChannels * wBitsPerSample / 8);
  pwfx->nAvgBytesPerSec = nSamplesPerSec * pwfx->nBlockAlign;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(pwfx->nBlockAlign);
  return mt;
}

CMediaType TypeOf(const GUID& major, const GUID& sub, const GUID& format) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&format);
  return mt;
}

}  // namespace quorvel::test
