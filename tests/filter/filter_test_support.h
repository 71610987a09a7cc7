// Small helpers for the filter's tests: generated MPEG files, a byte packer for expected format
// blocks, and the filter with its pin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/mpeg_source_filter.h"
#include "filter/mpeg_source_stream.h"
#include "host/com_ptr.h"
#include "platform/windows_api.h"
#include "support/temp_dir.h"

namespace quorvel::test {

using host::ComPtr;

// An MPEG stream of frames that all carry the same header word (only the first may be padded), zero
// payload; the frame lengths are the shared byte builder's (tests/support/mpeg_bytes.h). 0xFFFB9064 is
// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, unpadded.
struct FrameStream {
  DWORD header;
};

inline constexpr FrameStream kMpeg1L3_128k_44100{0xFFFB9064};
inline constexpr FrameStream kMpeg2L3_64k_22050_Mono{0xFFF380C0};
inline constexpr FrameStream kMpeg1L2_192k_48000{0xFFFDA440};
inline constexpr FrameStream kMpeg1L2_192k_44100{0xFFFDA040};
inline constexpr FrameStream kMpeg1L1_384k_32000{0xFFFFC800};
inline constexpr FrameStream kMpeg2L2_64k_22050{0xFFF58000};

// Writes `frames` frames, the first one padded when asked, and then `tailBytes` of zeros.
void WriteFrames(const std::filesystem::path& file, const FrameStream& stream, unsigned frames,
                 bool padFirst = false, unsigned tailBytes = 0);
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

// Little-endian packing of expected format blocks, field by field.
class Bytes {
 public:
  Bytes& u16(std::uint16_t v);
  Bytes& u32(std::uint32_t v);
  const std::vector<std::uint8_t>& get() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

std::wstring Wide(const std::filesystem::path& file);

// A new filter held through its IBaseFilter.
ComPtr<IBaseFilter> NewFilter();
ComPtr<IFileSourceFilter> FileSource(IBaseFilter* pFilter);
// The filter's output pin, or null when it has none.
ComPtr<IPin> OutputPin(IBaseFilter* pFilter);
CMpegSourceStream* Stream(IPin* pPin);
// A filter loaded with the given file (and media type); fails the test when Load fails.
ComPtr<IBaseFilter> LoadedFilter(const std::filesystem::path& file, const AM_MEDIA_TYPE* pmt = nullptr);

// An audio/PCM/WaveFormatEx type with an 18-byte block of the given fields.
CMediaType PcmType(DWORD nSamplesPerSec, WORD nChannels, WORD wBitsPerSample);
// A type with the given GUIDs and no format block.
CMediaType TypeOf(const GUID& major, const GUID& sub, const GUID& format);

// A sample over a buffer of its own; records what the pin writes into it.
class FakeSample : public IMediaSample {
 public:
  explicit FakeSample(LONG size) : m_buffer(static_cast<size_t>(size)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaSample)) {
      *ppv = static_cast<IMediaSample*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    *ppBuffer = m_buffer.data();
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_buffer.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
    *pStart = m_start;
    *pEnd = m_end;
    return m_timed ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
    m_timed = pStart != nullptr && pEnd != nullptr;
    if (m_timed) {
      m_start = *pStart;
      m_end = *pEnd;
    }
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }
  STDMETHODIMP SetActualDataLength(LONG lLen) override {
    m_length = lLen;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL b) override {
    m_discontinuity = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  std::vector<BYTE> m_buffer;
  LONG m_length = -1;
  bool m_timed = false;
  REFERENCE_TIME m_start = 0, m_end = 0;
  bool m_discontinuity = false;
};

constexpr GUID SubtypeOfTag(std::uint16_t tag) {
  return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace quorvel::test
