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

void CMpegSourceStream::AttachLoadedFile(const REFERENCE_TIME* prtDuration) {
  CAutoLock lock(&m_csSeekLock);
  ResetStreamPosition(0);
  m_fAttention |= kMustReopen;
  if (prtDuration != nullptr) m_rtDuration = *prtDuration;
}

void CMpegSourceStream::ResetStreamPosition(REFERENCE_TIME rtPosition) {
  m_rtNextSample = 0;
  m_rtStreamPos = rtPosition;
  m_rtSegmentStart = rtPosition;
  m_bReposition = true;
}

// A new thread counts its samples from 0 again and, unless told to keep it, stops at the duration; the
// position stays, so that streaming resumes where reading stopped (the first fill reopens the file there).
HRESULT CMpegSourceStream::OnThreadCreate() {
  m_fAttention &= ~kEndReached;
  CAutoLock lock(&m_csSeekLock);
  m_rtNextSample = 0;
  if (!m_pOwner->KeepStop()) m_rtStop = m_rtDuration;
  return S_OK;
}

HRESULT CMpegSourceStream::OnThreadStartPlay() { return BeginPeriod(); }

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
  // A period that follows a new start reads from there; any other (a rate, a stop) reads on from where
  // the file stands, so that its bytes follow the last ones read and match the clock, which goes on. A
  // closed file is positioned when the first fill reopens it.
  if (bReposition) m_fAttention &= ~kEndReached;
  if (bReposition && !(m_fAttention & kMustReopen)) {
    CMpegAudioReader& reader = m_pOwner->Reader();
    // After the read that met the end the file keeps its end mark through a move: reopen it instead.
    if (reader.IsEndOfFile()) {
      CloseFile();
    } else {
      reader.SeekToTime(ReferenceTimeToReaderMs(rtStreamPos));
    }
  }
  m_fAttention |= kDiscontPending;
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

bool CMpegSourceStream::ReopenFileAt(REFERENCE_TIME rtPosition) {
  CMpegAudioReader& reader = m_pOwner->Reader();
  if (!reader.Open(m_pOwner->FileName())) return false;
  if (!reader.FindFirstFrame()) {
    reader.Close();
    return false;
  }
  reader.SeekToTime(ReferenceTimeToReaderMs(rtPosition));
  m_fAttention &= ~kMustReopen;
  // The first frame found again decides how bytes are timed; only where the reader says the time of n
  // bytes does not depend on where they lie is an answer worth keeping.
  m_cbTimedBytes = kNoTimedBytes;
  m_bTimedByCount = reader.TimesBytesByCountAlone();
  return true;
}

// The rare start of a fill: the end was reached, or the file must be opened again (a file that can't be
// opened ends the stream; the next period tries again).
bool CMpegSourceStream::ReadyToRead(REFERENCE_TIME rtStreamPos) {
  if (m_fAttention & kEndReached) return false;
  return !(m_fAttention & kMustReopen) || ReopenFileAt(rtStreamPos);
}

void CMpegSourceStream::CloseFile() {
  if (m_fAttention & kMustReopen) return;
  m_pOwner->Reader().Close();
  m_fAttention |= kMustReopen;
}

// One fill. bAttend: some flag of m_fAttention may be set, and each is looked at where it matters; without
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

  if (bAttend && (m_fAttention & (kEndReached | kMustReopen)) && !ReadyToRead(rtStreamPos)) {
    return EndPeriod(PeriodState::EndedAtEnd);
  }

  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || pBuffer == nullptr) return EndPeriod(PeriodState::EndedAtEnd);
  const LONG cbBuffer = pSample->GetSize();

  CMpegAudioReader& reader = m_pOwner->Reader();
  if (bAttend) {
    if (reader.IsEndOfFile()) {
      CloseFile();
      m_fAttention |= kEndReached;
      return EndPeriod(PeriodState::EndedAtEnd);
    }
    m_fAttention &= ~kReadMetEnd;
  }

  // A failed read leaves the file open: the next period (after a seek) reads on.
  DWORD cbRead = 0;
  if (!reader.Read(pBuffer, cbBuffer > 0 ? static_cast<DWORD>(cbBuffer) : 0, &cbRead)) {
    return EndPeriod(PeriodState::EndedAtEnd);
  }
  // A read that delivers nothing marks the reader's end of file (and only such a read does): the next
  // fill looks at it.
  if (cbRead == 0) m_fAttention |= kReadMetEnd;

  // Asked now, with the file just behind the bytes read: the variable-bitrate tables depend on that.
  REFERENCE_TIME rtLength = m_rtTimedLength;
  if (cbRead != m_cbTimedBytes) {
    // The reader is looked up again here, off the common path, so that it needs no register across the
    // sample's calls.
    rtLength = SecondsToReferenceTime(m_pOwner->Reader().GetTimeOfBytes(cbRead));
    if (m_bTimedByCount) {
      m_cbTimedBytes = cbRead;
      m_rtTimedLength = rtLength;
    }
  }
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

  if (bAttend && (m_fAttention & kDiscontPending)) {
    pSample->SetDiscontinuity(TRUE);
    m_fAttention &= ~kDiscontPending;
  }
  return S_OK;
}

// Nearly every fill finds nothing to attend to: the file open, not at its end, no discontinuity to mark.
HRESULT CMpegSourceStream::FillBuffer(IMediaSample* pSample) {
  if (m_fAttention != 0) [[unlikely]] return FillAttended(pSample);
  return Fill<false>(pSample);
}

HRESULT CMpegSourceStream::FillAttended(IMediaSample* pSample) { return Fill<true>(pSample); }

HRESULT CMpegSourceStream::PushPeriod() { return PushSamples(this); }

HRESULT CMpegSourceStream::OnThreadDestroy() {
  CloseFile();
  return S_OK;
}
