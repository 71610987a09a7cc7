// The worker thread's hooks: each pushing period reads the file straight into the samples' buffers,
// one read per sample, and stamps each sample with the time its bytes play.
#include <cmath>
#include <cstdint>

#include "baseclasses/reference_time.h"
#include "filter/mpeg_source_filter.h"
#include "filter/mpeg_source_stream.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr REFERENCE_TIME kUnitsPerMs = 10000;

// Seconds to 100-ns units, truncated toward zero. A value the type can't hold counts as "unknown" (0),
// as the reader reports a time it can't tell.
REFERENCE_TIME SecondsToReferenceTime(double dSeconds) {
  const double dUnits = dSeconds * static_cast<double>(kUnitsPerSecond);
  if (!std::isfinite(dUnits) || std::fabs(dUnits) >= 9.2e18) return 0;
  return static_cast<REFERENCE_TIME>(dUnits);
}

// The reader positions by unsigned 32-bit milliseconds. A position before the start reads from the
// start, and one beyond the reader's range stays beyond the end instead of wrapping into the file.
DWORD ReferenceTimeToReaderMs(REFERENCE_TIME rt) {
  const REFERENCE_TIME ms = rt / kUnitsPerMs;
  if (ms < 0) return 0;
  if (ms > static_cast<REFERENCE_TIME>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<DWORD>(ms);
}

}  // namespace

void CMpegSourceStream::AttachLoadedFile(const REFERENCE_TIME* prtDuration, ULONGLONG qwFileBytes, bool bExact) {
  m_qwOpenedSize = qwFileBytes;
  CAutoLock lock(&m_csSeekLock);
  m_bExactPositions = bExact;
  // AM_SEEKING_CanGetCurrentPos: exact timing knows where the stream stands in its frames.
  if (bExact) m_dwSeekingCaps |= 0x8;
  ResetStreamPosition(0);
  m_Attention.m_bMustReopen = true;
  m_bResumeAtByte = false;
  if (prtDuration != nullptr) m_rtDuration = *prtDuration;
}

void CMpegSourceStream::ResetStreamPosition(REFERENCE_TIME rtPosition) {
  // The frame that plays at the new start starts the stream: its time is the position and the segment's
  // start. The worker is stopped (or absent) here, so the reader's frames are not being walked.
  if (m_bExactPositions) m_pOwner->Reader().GetFrameTimeAt(rtPosition, &rtPosition);
  m_rtNextSample = 0;
  m_rtStreamPos = rtPosition;
  m_rtSegmentStart = rtPosition;
  m_bReposition = true;
}

// A new thread counts its samples from 0 again and, unless told to keep it, stops at the duration; the
// position stays, so that streaming resumes where reading stopped (the first fill reopens the file there).
HRESULT CMpegSourceStream::OnThreadCreate() {
  m_Attention.m_bEndReached = false;
  CAutoLock lock(&m_csSeekLock);
  m_rtNextSample = 0;
  if (!m_pOwner->KeepStop()) m_rtStop = m_rtDuration;
  return S_OK;
}

HRESULT CMpegSourceStream::OnThreadStartPlay() { return BeginPeriod(); }

// The file at a stream position: exact timing puts it at the frame whose time the position is; the
// specified arithmetic at the position's millisecond.
void CMpegSourceStream::PositionReader(REFERENCE_TIME rtPosition) {
  CMpegAudioReader& reader = m_pOwner->Reader();
  if (m_bExactPositions) {
    reader.SeekToExactTime(rtPosition);
  } else {
    reader.SeekToTime(ReferenceTimeToReaderMs(rtPosition));
  }
}

STDMETHODIMP CMpegSourceStream::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!m_bExactPositions) return CSourceSeeking::GetCurrentPosition(pCurrent);
  if (pCurrent == nullptr) return E_POINTER;
  CAutoLock lock(&m_csSeekLock);
  *pCurrent = m_rtStreamPos;
  return S_OK;
}

// Every pushing period starts here, from the values in force when it starts; none of them changes under
// it later except a stop moved beyond its position (ChangeStop).
HRESULT CMpegSourceStream::BeginPeriod() {
  if (m_pOwner->HighPriority()) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

  REFERENCE_TIME rtStreamPos, rtStart, rtStop;
  double dRate;
  bool bReposition;
  {
    CAutoLock lock(&m_csSeekLock);
    rtStreamPos = m_rtStreamPos;
    bReposition = m_bReposition;
    m_bReposition = false;
    rtStart = m_rtSegmentStart;
    rtStop = m_rtStop;
    dRate = m_dRateSeeking;
    m_rtPeriodStop = m_rtStop;
    m_ePeriod = PeriodState::Pushing;
    m_bEndOfStreamHeld = false;
  }
  m_bFailurePosted = false;
  m_cbRefused = 0;
  // A period that follows a new start reads from there; any other (a rate, a stop) reads on from where
  // the file stands, so that its bytes follow the last ones read and match the clock, which goes on. A
  // closed file is positioned when the first fill reopens it: at the time of the new start, or else at
  // the byte where reading stopped.
  if (bReposition) m_Attention.m_bEndReached = false;
  if (bReposition && !m_Attention.m_bMustReopen) {
    CMpegAudioReader& reader = m_pOwner->Reader();
    // After the read that met the end the file keeps its end mark through a move: reopen it instead.
    if (reader.IsEndOfFile()) {
      CloseFile();
    } else {
      PositionReader(rtStreamPos);
    }
  }
  if (bReposition) m_bResumeAtByte = false;
  m_Attention.m_bDiscontPending = true;
  return DeliverNewSegment(rtStart, rtStop, dRate);
}

HRESULT CMpegSourceStream::EndPeriod(PeriodState end) {
  CAutoLock lock(&m_csSeekLock);
  m_ePeriod = end;
  return S_FALSE;
}

HRESULT CMpegSourceStream::DeliverEndOfStream() {
  {
    CAutoLock lock(&m_csSeekLock);
    if (m_cChanges > 0) {
      m_bEndOfStreamHeld = true;
      return S_OK;
    }
  }
  return CSourceStream::DeliverEndOfStream();
}

// The system's code for the call that just failed, as an HRESULT; a failure that gave no code is still one.
static HRESULT LastFailure(DWORD dwFallback) {
  const DWORD dwError = GetLastError();
  return HRESULT_FROM_WIN32(dwError != ERROR_SUCCESS ? dwError : dwFallback);
}

// The file is opened by name again, and must still be the one Load analysed: another file put in its place
// (or the same file written over) would play under the type the pin connected with. An unchanged file is
// known by its identity and its first frame, and its stream is not searched for again.
HRESULT CMpegSourceStream::ReopenFileAt(REFERENCE_TIME rtPosition, ULONGLONG* pqwByte) {
  CMpegAudioReader& reader = m_pOwner->Reader();
  *pqwByte = m_bResumeAtByte ? m_qwResumeByte : 0;
  if (!reader.Open(m_pOwner->FileName())) return LastFailure(ERROR_FILE_NOT_FOUND);
  const StreamStartResult start = reader.ConfirmStreamStart();
  if (!start.Found()) {
    reader.Close();
    if (start.eError != StreamStartError::FileChanged) *pqwByte = start.qwByte;
    return start.ToHresult();
  }
  ULONGLONG size = 0;
  if (!reader.GetFileSize64(&size)) {
    const HRESULT hr = LastFailure(ERROR_READ_FAULT);
    reader.Close();
    return hr;
  }
  if (m_bResumeAtByte) {
    // The file was cut short below the byte where reading stopped: what lay between is gone.
    if (size < m_qwResumeByte) {
      reader.Close();
      return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    }
    reader.SeekToByte(m_qwResumeByte);
  } else {
    PositionReader(rtPosition);
  }
  if (size > m_qwOpenedSize) m_qwOpenedSize = size;
  m_Attention.m_bMustReopen = false;
  return S_OK;
}

// The rare start of a fill: the end was reached, or the file must be opened again (a file that can't be
// opened ends the stream with its failure; the next period tries again).
bool CMpegSourceStream::ReadyToRead(REFERENCE_TIME rtStreamPos) {
  if (m_Attention.m_bEndReached) return false;
  if (!m_Attention.m_bMustReopen) return true;
  ULONGLONG qwByte = 0;
  const HRESULT hr = ReopenFileAt(rtStreamPos, &qwByte);
  if (FAILED(hr)) {
    EndPeriodFailed(hr, qwByte);
    return false;
  }
  return true;
}

void CMpegSourceStream::CloseFile() {
  if (m_Attention.m_bMustReopen) return;
  CMpegAudioReader& reader = m_pOwner->Reader();
  m_bResumeAtByte = reader.GetBytePosition(&m_qwResumeByte);
  reader.Close();
  m_Attention.m_bMustReopen = true;
}

// Kept until the period ends: a new period (after a flush) reads on, a stop gives the bytes back when the
// thread closes the file (OnThreadDestroy).
void CMpegSourceStream::GiveBackSample(IMediaSample* pSample) {
  REFERENCE_TIME rtStart = 0, rtEnd = 0;
  const LONG cbSample = pSample->GetActualDataLength();
  if (cbSample <= 0 || FAILED(pSample->GetTime(&rtStart, &rtEnd))) return;
  m_cbRefused = cbSample;
  m_rtRefusedLength = rtEnd - rtStart;
}

// The period ends as at the end of the file (downstream waits for its end of stream), and the graph learns
// why: the failure and the byte it concerns. A period posts one failure at most.
HRESULT CMpegSourceStream::EndPeriodFailed(HRESULT hrFailure, ULONGLONG qwByte) {
  if (!m_bFailurePosted) {
    m_bFailurePosted = true;
    m_pOwner->NotifyEvent(EC_STREAM_ERROR_STOPPED, static_cast<LONG_PTR>(hrFailure), static_cast<LONG_PTR>(qwByte));
  }
  return EndPeriod(PeriodState::EndedAtEnd);
}

bool CMpegSourceStream::FileShrank(ULONGLONG* pqwByte) {
  CMpegAudioReader& reader = m_pOwner->Reader();
  ULONGLONG size = 0;
  if (!reader.GetFileSize64(&size) || size >= m_qwOpenedSize) return false;
  *pqwByte = size;
  return true;
}

// One fill. bAttend: some flag of m_Attention may be set, and each is looked at where it matters; without
// it every flag is known to be clear.
template <bool bAttend>
inline HRESULT CMpegSourceStream::Fill(IMediaSample* pSample) {
  REFERENCE_TIME rtStreamPos;
  {
    CAutoLock lock(&m_csSeekLock);
    // A stop a caller set ends the stream there. The default stop, the duration cut to whole seconds,
    // never cuts off the end of the file. The end is recorded in the same hold of the lock as the test,
    // so that ChangeStop sees either a period still pushing (and moves its stop) or one that ended at
    // the stop (and resumes it).
    if (m_rtPeriodStop < m_rtDuration && m_rtStreamPos >= m_rtPeriodStop) {
      m_ePeriod = PeriodState::EndedAtStop;
      return S_FALSE;
    }
    rtStreamPos = m_rtStreamPos;
  }

  if (bAttend && (m_Attention.m_bEndReached || m_Attention.m_bMustReopen) && !ReadyToRead(rtStreamPos)) {
    return EndPeriod(PeriodState::EndedAtEnd);
  }

  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || pBuffer == nullptr) return EndPeriod(PeriodState::EndedAtEnd);
  const LONG cbBuffer = pSample->GetSize();

  CMpegAudioReader& reader = m_pOwner->Reader();
  if (bAttend) {
    if (reader.IsEndOfFile()) {
      CloseFile();
      m_Attention.m_bEndReached = true;
      return EndPeriod(PeriodState::EndedAtEnd);
    }
    m_Attention.m_bReadMetEnd = false;
  }

  // A failed read leaves the file open: the next period reads on from the same byte.
  DWORD cbRead = 0;
  if (!reader.Read(pBuffer, cbBuffer > 0 ? static_cast<DWORD>(cbBuffer) : 0, &cbRead)) [[unlikely]] {
    const HRESULT hr = LastFailure(ERROR_READ_FAULT);
    ULONGLONG qwByte = 0;
    m_pOwner->Reader().GetBytePosition(&qwByte);
    return EndPeriodFailed(hr, qwByte);
  }
  // A read that delivers nothing marks the reader's end of file (and only such a read does): the next
  // fill looks at it. An end below the size the file had when it was opened is no end but a loss.
  if (cbRead == 0) [[unlikely]] {
    ULONGLONG qwByte = 0;
    // Nothing was read because the file could not be put where the time lies.
    if (!m_pOwner->Reader().PositionReached()) return EndPeriodFailed(HRESULT_FROM_WIN32(ERROR_SEEK), 0);
    if (FileShrank(&qwByte)) return EndPeriodFailed(HRESULT_FROM_WIN32(ERROR_FILE_INVALID), qwByte);
    m_Attention.m_bReadMetEnd = true;
  }

  // Asked now, with the file just behind the bytes read: the variable-bitrate tables depend on that.
  const REFERENCE_TIME rtLength = SecondsToReferenceTime(reader.GetTimeOfBytes(cbRead));
  pSample->SetActualDataLength(static_cast<LONG>(cbRead));
  REFERENCE_TIME rtSampleStart, rtSampleEnd;
  {
    CAutoLock lock(&m_csSeekLock);
    rtSampleStart = m_rtNextSample;
    rtSampleEnd = rtSampleStart + rtLength;
    m_rtNextSample += rtLength;
    m_rtStreamPos = AddReferenceTimes(m_rtStreamPos, rtLength);
  }
  pSample->SetTime(&rtSampleStart, &rtSampleEnd);

  if (bAttend && m_Attention.m_bDiscontPending) {
    pSample->SetDiscontinuity(TRUE);
    m_Attention.m_bDiscontPending = false;
  }
  return S_OK;
}

// Nearly every fill finds nothing to attend to: the file open, not at its end, no discontinuity to mark.
HRESULT CMpegSourceStream::FillBuffer(IMediaSample* pSample) {
  if (m_Attention.Any()) [[unlikely]] return FillAttended(pSample);
  return Fill<false>(pSample);
}

HRESULT CMpegSourceStream::FillAttended(IMediaSample* pSample) { return Fill<true>(pSample); }

HRESULT CMpegSourceStream::PushPeriod() { return PushSamples(this); }

HRESULT CMpegSourceStream::OnThreadDestroy() {
  const bool bWasOpen = !m_Attention.m_bMustReopen;
  CloseFile();
  if (bWasOpen && m_bResumeAtByte && m_cbRefused > 0 && m_qwResumeByte >= static_cast<ULONGLONG>(m_cbRefused)) {
    m_qwResumeByte -= static_cast<ULONGLONG>(m_cbRefused);
    CAutoLock lock(&m_csSeekLock);
    m_rtStreamPos -= m_rtRefusedLength;
  }
  m_cbRefused = 0;
  return S_OK;
}
