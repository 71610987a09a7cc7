#include "reader/mpeg_audio_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "mpeg/frame_header.h"
#include "reader/time_map.h"

namespace {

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
  m_bPositionKnown = false;
  NoteReadsFile();
  return m_hFile != INVALID_HANDLE_VALUE;
}

bool CMpegAudioReader::Close() {
  m_bEndOfFile = 0;
  m_bBeyondReach = false;
  m_bPositionKnown = false;
  if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }
  NoteReadsFile();
  return true;
}

DWORD CMpegAudioReader::Seek(LONG lDistance, DWORD dwMoveMethod) {
  if (m_hFile == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
  m_bPositionKnown = false;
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

bool CMpegAudioReader::CurrentPosition(ULONGLONG* pPosition) {
  if (!m_bPositionKnown) {
    if (!QueryPosition(&m_qwPosition)) return false;
    m_bPositionKnown = true;
  }
  *pPosition = m_qwPosition;
  return true;
}

void CMpegAudioReader::PlaceAt(ULONGLONG position) {
  Move(position);
  NoteReadsFile();
}

void CMpegAudioReader::Move(ULONGLONG position) {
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
  m_bPositionKnown = false;
  const DWORD dwLow = SetFilePointer(m_hFile, lLow, &lHigh, dwMethod);
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) m_bBeyondReach = true;
}

// The arithmetic is the time map's (time_map.h). What the three methods add is the file: they ask it for
// what the map needs (size, position), and a failure to say fails the call. A position that no move
// reaches is handled alike in every mode: SeekToTime still returns true, and the next read delivers
// nothing (PlaceAt), so the period ends instead of playing from wherever the file stood.
bool CMpegAudioReader::SeekToTime(DWORD msTime) {
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  if (m_bExactTiming && m_pPcmFormat == nullptr && SeekToFrameAt(static_cast<REFERENCE_TIME>(msTime) * 10000)) {
    return true;
  }
  ULONGLONG size = 0;
  if (m_TimeMap.PositionNeedsFileSize() && !QueryFileSize(&size)) return false;
  ULONGLONG position = 0;
  if (!m_TimeMap.PositionOf(msTime, size, &position)) return false;
  PlaceAt(position);
  return true;
}

bool CMpegAudioReader::SeekToFrameAt(REFERENCE_TIME rtTime) {
  // A play from the start waits for no walk: time 0 is the first frame.
  if (rtTime <= 0 && !m_FrameIndex.IsBuilt()) {
    PlaceAt(m_dwFirstFrameOffset);
    m_bFrameEndKnown = false;
    return true;
  }
  ULONGLONG position = 0;
  if (!EnsureFrameIndex()) return false;
  const ULONGLONG frame = m_FrameIndex.FrameAt(rtTime);
  // Time 0 is the first frame, as in every mode: an encoder's header frame before the audio goes
  // downstream too, and plays no time.
  if (frame == 0) {
    position = m_dwFirstFrameOffset;
  } else if (!m_FrameIndex.OffsetOfFrame(m_hFile, frame, &position)) {
    return false;
  }
  PlaceAt(position);
  m_bFrameEndKnown = false;
  return true;
}

bool CMpegAudioReader::SeekToExactTime(REFERENCE_TIME rtTime) {
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  if (m_bExactTiming && m_pPcmFormat == nullptr && SeekToFrameAt(rtTime)) return true;
  const REFERENCE_TIME ms = rtTime / 10000;
  return SeekToTime(ms < 0 ? 0 : ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(ms));
}

bool CMpegAudioReader::GetFrameTimeAt(REFERENCE_TIME rtTime, REFERENCE_TIME* prtFrame) const {
  if (!m_bExactTiming || m_pPcmFormat != nullptr || !m_FrameIndex.IsBuilt() || prtFrame == nullptr) return false;
  *prtFrame = m_FrameIndex.TimeOfFrame(m_FrameIndex.FrameAt(rtTime));
  return true;
}

bool CMpegAudioReader::GetDuration(DWORD* pSeconds) {
  if (m_hFile == INVALID_HANDLE_VALUE || pSeconds == nullptr) return false;
  if (m_bExactTiming) EnsureFrameIndex();
  ULONGLONG size = 0;
  if (m_TimeMap.SecondsNeedFileSize() && !QueryFileSize(&size)) return false;
  return m_TimeMap.Seconds(size, pSeconds);
}

double CMpegAudioReader::GetTimeOfBytes(DWORD cbBytes) {
  ULONGLONG position = 0;
  if (m_TimeMap.SpansNeedPosition()) {
    // A position the file cannot tell gives no time rather than the time of a made-up offset.
    if (m_hFile == INVALID_HANDLE_VALUE || !CurrentPosition(&position)) return 0;
    if (m_TimeMap.GetKind() == quorvel::reader::TimeMap::Kind::Frames) [[unlikely]] return FrameSpan(position, cbBytes);
  }
  return m_TimeMap.SecondsOf(position, cbBytes);
}

// The bytes before `position` timed by the frames that hold them. A stream read front to back asks for
// spans that follow each other: the start of one is the end of the last.
double CMpegAudioReader::FrameSpan(ULONGLONG position, DWORD cbBytes) {
  const ULONGLONG start = position - std::min<ULONGLONG>(position, cbBytes);
  bool bMoved = false;
  const double dStart = m_bFrameEndKnown && m_qwFrameEnd == start ? m_dFrameEndSeconds
                                                                 : m_FrameIndex.SecondsAt(m_hFile, start, &bMoved);
  const double dEnd = m_FrameIndex.SecondsAt(m_hFile, position, &bMoved);
  // The frames were read from the file: it goes back behind the bytes the caller read.
  if (bMoved) {
    PlaceAt(position);
    m_qwPosition = position;
    m_bPositionKnown = m_bReadsFile;
  }
  m_qwFrameEnd = position;
  m_dFrameEndSeconds = dEnd;
  m_bFrameEndKnown = true;
  return dEnd > dStart ? dEnd - dStart : 0;
}

bool CMpegAudioReader::GetExactDuration(REFERENCE_TIME* prtDuration) {
  if (m_hFile == INVALID_HANDLE_VALUE || prtDuration == nullptr || !EnsureFrameIndex()) return false;
  *prtDuration = m_FrameIndex.Duration();
  return true;
}

bool CMpegAudioReader::EnsureFrameIndex() {
  if (!m_bExactTiming || m_pPcmFormat != nullptr || m_hFile == INVALID_HANDLE_VALUE) return false;
  ULONGLONG size = 0;
  if (!QueryFileSize(&size)) return false;
  const DWORD dwHeader = GetFrameHeader();
  if (!m_FrameIndex.Describes(size, m_dwFirstFrameOffset, dwHeader)) {
    ULONGLONG position = 0;
    const bool bKnown = QueryPosition(&position);
    const bool bBuilt = m_FrameIndex.Build(m_hFile, size, m_dwFirstFrameOffset, dwHeader);
    m_bPositionKnown = false;
    m_bFrameEndKnown = false;
    if (bKnown) PlaceAt(position);
    if (!bBuilt) return false;
  }
  m_TimeMap = quorvel::reader::TimeMap::ForFrames(m_FrameIndex);
  return true;
}

void CMpegAudioReader::ChooseTimeMap(DWORD dwHeader) {
  using quorvel::reader::TimeMap;
  // The same file searched again (the pin's reopen) keeps the frames already walked.
  ULONGLONG size = 0;
  if (m_bExactTiming && m_pPcmFormat == nullptr && m_FrameIndex.IsBuilt() && QueryFileSize(&size) &&
      m_FrameIndex.Describes(size, m_dwFirstFrameOffset, dwHeader)) {
    m_TimeMap = TimeMap::ForFrames(m_FrameIndex);
    return;
  }
  if (m_pPcmFormat != nullptr) {
    m_TimeMap = TimeMap::ForPcm(*m_pPcmFormat);
  } else if (m_Mode == ReaderMode::Vbri) {
    m_TimeMap = TimeMap::ForVbri(m_Vbri, m_dwFirstFrameOffset);
  } else if (m_Mode == ReaderMode::Xing) {
    m_TimeMap = TimeMap::ForXing(m_Xing, m_dwFirstFrameOffset);
  } else {
    m_TimeMap = TimeMap::ForCbr(m_dwFirstFrameOffset, quorvel::mpeg::BitrateOf(dwHeader).value_or(0));
  }
}

bool CMpegAudioReader::SetPcmFormat(const WAVEFORMATEX* pFormat) {
  if (pFormat == nullptr) return false;
  if (m_pPcmFormat == nullptr) {
    m_pPcmFormat = new (std::nothrow) WAVEFORMATEX;
    if (m_pPcmFormat == nullptr) return false;
  }
  // The fixed part only: whatever extra bytes cbSize announces are not ours to read.
  std::memcpy(m_pPcmFormat, pFormat, sizeof(WAVEFORMATEX));
  ChooseTimeMap(0);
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
