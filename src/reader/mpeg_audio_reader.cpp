#include "reader/mpeg_audio_reader.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "mpeg/frame_header.h"

namespace {

// Whole seconds of a table duration. A duration no reachable stream has (not a number, negative, or
// beyond 32 bits) has no truncation; it is held to the nearest end instead of faulting.
DWORD WholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<DWORD>(seconds);
}

// A 64-bit offset from the first frame as the tables take it, held at the largest they know.
DWORD OffsetWithin(ULONGLONG offset) { return offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(offset); }

// Hands a decoded value out; what the word cannot give leaves the output as it was.
template <typename T>
bool Deliver(const std::optional<T>& value, T* pOut) {
  if (!value || pOut == nullptr) return false;
  *pOut = *value;
  return true;
}

}  // namespace

CMpegAudioReader::~CMpegAudioReader() { delete m_pPcmFormat; }

bool CMpegAudioReader::Open(LPCWSTR wszFileName) {
  m_hFile = CreateFileW(wszFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  m_bBeyondReach = false;
  return m_hFile != INVALID_HANDLE_VALUE;
}

bool CMpegAudioReader::Close() {
  m_bEndOfFile = 0;
  m_bBeyondReach = false;
  if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }
  return true;
}

bool CMpegAudioReader::Read(void* pBuffer, DWORD cbToRead, DWORD* pcbRead) {
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  DWORD cbRead = 0;
  // A time whose byte no move could reach plays nothing: the period ends rather than going on from
  // wherever the file stood.
  if (!m_bBeyondReach && !ReadFile(m_hFile, pBuffer, cbToRead, &cbRead, nullptr)) return false;
  if (pcbRead != nullptr) *pcbRead = cbRead;
  if (cbRead == 0) m_bEndOfFile = 1;
  return true;
}

DWORD CMpegAudioReader::Seek(LONG lDistance, DWORD dwMoveMethod) {
  if (m_hFile == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
  return SetFilePointer(m_hFile, lDistance, nullptr, dwMoveMethod);
}

bool CMpegAudioReader::QueryFileSize(ULONGLONG* pSize) const {
  DWORD dwHigh = 0;
  const DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE) return false;
  *pSize = (static_cast<ULONGLONG>(dwHigh) << 32) | dwLow;
  return true;
}

bool CMpegAudioReader::QueryPosition(ULONGLONG* pPosition) const {
  LONG lHigh = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD dwLow = SetFilePointer(m_hFile, 0, &lHigh, FILE_CURRENT);
  // With a high part the low half may be 0xFFFFFFFF for a real position; only the error says otherwise.
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
  *pPosition = (static_cast<ULONGLONG>(static_cast<DWORD>(lHigh)) << 32) | dwLow;
  return true;
}

void CMpegAudioReader::PlaceAt(ULONGLONG position) {
  m_bBeyondReach = false;
  // Below 2^31 the plain 32-bit move does it, as it always has.
  if (position <= 0x7FFFFFFFu) {
    if (Seek(static_cast<LONG>(position), FILE_BEGIN) == INVALID_SET_FILE_POINTER) m_bBeyondReach = true;
    return;
  }
  // Further on the move's high part reaches it. A position at or past the end plays nothing, and the
  // end itself serves for it: the position then stays one the size query can tell.
  ULONGLONG size = 0;
  LONG lHigh = 0;
  LONG lLow = 0;
  DWORD dwMethod = FILE_END;
  if (QueryFileSize(&size) && position < size) {
    lHigh = static_cast<LONG>(position >> 32);
    lLow = static_cast<LONG>(static_cast<DWORD>(position));
    dwMethod = FILE_BEGIN;
  }
  SetLastError(ERROR_SUCCESS);
  const DWORD dwLow = SetFilePointer(m_hFile, lLow, &lHigh, dwMethod);
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) m_bBeyondReach = true;
}

bool CMpegAudioReader::SeekToTime(DWORD msTime) {
  if (m_hFile == INVALID_HANDLE_VALUE) return false;

  if (m_pPcmFormat != nullptr) {
    // The byte where the time begins, on a whole block so that no sample frame is split.
    ULONGLONG position = static_cast<ULONGLONG>(msTime) * m_pPcmFormat->nAvgBytesPerSec / 1000;
    if (m_pPcmFormat->nBlockAlign > 0) position -= position % m_pPcmFormat->nBlockAlign;
    PlaceAt(position);
    return true;
  }

  if (m_Mode == ReaderMode::Vbri || m_Mode == ReaderMode::Xing) {
    // Time 0 is the first frame whatever the table says: one damaged entry must not lose the head of the
    // stream. Every other time goes through the table.
    if (msTime == 0) {
      PlaceAt(m_dwFirstFrameOffset);
      return true;
    }
    const LONG offset = m_Mode == ReaderMode::Vbri ? m_Vbri.TimeToByte(static_cast<float>(msTime))
                                                   : m_Xing.TimeToByte(static_cast<float>(msTime));
    // The table's offset is an unsigned 32-bit count; the sum is formed in 64 bits so that it cannot wrap
    // to a byte before the one the time names.
    PlaceAt(static_cast<ULONGLONG>(static_cast<DWORD>(offset)) + m_dwFirstFrameOffset);
    return true;
  }

  ULONGLONG size = 0;
  DWORD bitrate = 0;
  if (!QueryFileSize(&size) || !GetBitrate(&bitrate)) return false;
  const ULONGLONG bytesPerSecond = bitrate / 8;
  const ULONGLONG streamBytes = size - m_dwFirstFrameOffset;
  const auto seconds = static_cast<DWORD>(streamBytes / bytesPerSecond);
  const ULONGLONG wholeSeconds = msTime / 1000;
  // wholeSeconds * streamBytes / seconds, taken apart so that no product overflows 64 bits whatever the
  // file's size. A stream shorter than a second has no average per whole second; its bitrate gives the
  // position.
  const ULONGLONG quotient = seconds == 0 ? wholeSeconds * bytesPerSecond
                                          : wholeSeconds * (streamBytes / seconds) +
                                                wholeSeconds * (streamBytes % seconds) / seconds;
  PlaceAt(m_dwFirstFrameOffset + quotient);
  return true;
}

bool CMpegAudioReader::GetDuration(DWORD* pSeconds) {
  if (m_hFile == INVALID_HANDLE_VALUE || pSeconds == nullptr) return false;

  if (m_pPcmFormat != nullptr) {
    ULONGLONG size = 0;
    if (!QueryFileSize(&size)) return false;
    const DWORD bytesPerSecond = m_pPcmFormat->nAvgBytesPerSec;
    *pSeconds = bytesPerSecond == 0 ? 0 : static_cast<DWORD>(size / bytesPerSecond);
    return true;
  }
  if (m_Mode == ReaderMode::Vbri) {
    *pSeconds = WholeSeconds(m_Vbri.GetDuration());
    return true;
  }
  if (m_Mode == ReaderMode::Xing) {
    *pSeconds = WholeSeconds(m_Xing.GetDuration());
    return true;
  }
  ULONGLONG size = 0;
  DWORD bitrate = 0;
  if (!QueryFileSize(&size) || !GetBitrate(&bitrate)) return false;
  *pSeconds = static_cast<DWORD>((size - m_dwFirstFrameOffset) / (bitrate / 8));
  return true;
}

double CMpegAudioReader::GetTimeOfBytes(DWORD cbBytes) {
  if (m_pPcmFormat != nullptr) {
    const DWORD bytesPerSecond = m_pPcmFormat->nAvgBytesPerSec;
    return bytesPerSecond == 0 ? 0 : static_cast<double>(cbBytes) / bytesPerSecond;
  }
  if (m_Mode == ReaderMode::Vbri || m_Mode == ReaderMode::Xing) {
    if (m_hFile == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG position = 0;
    // A position the file cannot tell gives no time rather than the time of a made-up offset.
    if (!QueryPosition(&position)) return 0;
    DWORD end = static_cast<DWORD>(position) - m_dwFirstFrameOffset;
    DWORD start = static_cast<DWORD>(position) - cbBytes - m_dwFirstFrameOffset;
    if (position > 0xFFFFFFFFu) {
      // Past 4 GiB the offsets leave the tables' 32-bit range: such bytes play at the end of the table.
      end = OffsetWithin(position - m_dwFirstFrameOffset);
      start = OffsetWithin(position - cbBytes - m_dwFirstFrameOffset);
    }
    if (m_Mode == ReaderMode::Vbri) {
      return static_cast<float>(m_Vbri.ByteToTime(end)) - m_Vbri.ByteToTime(start);
    }
    return static_cast<float>(m_Xing.ByteToTime(end)) - m_Xing.ByteToTime(start);
  }
  DWORD bitrate = 0;
  if (!GetBitrate(&bitrate)) return 0;
  return static_cast<double>(cbBytes) / (bitrate / 8);
}

bool CMpegAudioReader::SetPcmFormat(const WAVEFORMATEX* pFormat) {
  if (pFormat == nullptr) return false;
  if (m_pPcmFormat == nullptr) {
    m_pPcmFormat = new (std::nothrow) WAVEFORMATEX;
    if (m_pPcmFormat == nullptr) return false;
  }
  // The fixed part only: whatever extra bytes cbSize announces are not ours to read.
  std::memcpy(m_pPcmFormat, pFormat, sizeof(WAVEFORMATEX));
  return true;
}

// Decoders.

void CMpegAudioReader::SwapBytes(BYTE* pData, DWORD length) { quorvel::mpeg::SwapBytes(pData, length); }

bool CMpegAudioReader::IsValidHeader(DWORD dwHeader) const { return quorvel::mpeg::IsValidHeader(dwHeader); }

DWORD CMpegAudioReader::GetFrameHeader() const {
  return std::atomic_ref<const DWORD>(m_dwHeader).load(std::memory_order_acquire);
}

void CMpegAudioReader::PublishHeader(DWORD dwHeader) {
  std::atomic_ref<DWORD>(m_dwHeader).store(dwHeader, std::memory_order_release);
}

bool CMpegAudioReader::HasSyncWord() const { return quorvel::mpeg::HasSyncWord(GetFrameHeader()); }

bool CMpegAudioReader::GetSampleRate(DWORD* pRate) const {
  return Deliver(quorvel::mpeg::SampleRateOf(GetFrameHeader()), pRate);
}

bool CMpegAudioReader::GetChannels(WORD* pChannels) const {
  return Deliver<WORD>(quorvel::mpeg::ChannelsOf(GetFrameHeader()), pChannels);
}

bool CMpegAudioReader::GetBitrate(DWORD* pBitrate) const {
  return Deliver(quorvel::mpeg::BitrateOf(GetFrameHeader()), pBitrate);
}

bool CMpegAudioReader::GetPaddingSize(WORD* pPadding) const {
  return Deliver<WORD>(quorvel::mpeg::PaddingSizeOf(GetFrameHeader()), pPadding);
}

bool CMpegAudioReader::GetSamplesPerFrame(WORD* pSamples) const {
  return Deliver(quorvel::mpeg::SamplesPerFrameOf(GetFrameHeader()), pSamples);
}

bool CMpegAudioReader::GetFrameLength(WORD* pLength) const {
  return Deliver(quorvel::mpeg::FrameLengthOf(GetFrameHeader()), pLength);
}
