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

HRESULT CMpegSourceStream::OnThreadCreate() {
  CAutoLock lock(&m_csSeekLock);
  m_rtNextSample = 0;
  if (!m_pOwner->m_bKeepStop) m_rtStop = m_rtDuration;
  return S_OK;
}

HRESULT CMpegSourceStream::OnThreadStartPlay() {
  if (m_pOwner->m_bHighPriority) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

  REFERENCE_TIME rtStreamPos, rtStart, rtStop;
  double dRate;
  {
    CAutoLock lock(&m_csSeekLock);
    rtStreamPos = m_rtStreamPos;
    m_dwPeriodSeekCount = m_dwSeekCount;
    rtStart = m_rtStart;
    rtStop = m_rtStop;
    dRate = m_dRateSeeking;
  }
  // A file still open after the read that met its end keeps its end-of-file mark through any move, and
  // the next pass would end the stream at once: the new period must read from its new position instead,
  // so the file is reopened there.
  CMpegAudioReader& reader = m_pOwner->m_Reader;
  if (!m_bMustReopen && reader.IsEndOfFile()) {
    reader.Close();
    m_bMustReopen = 1;
  }
  // While the file is closed this does nothing; FillBuffer positions the file after reopening it.
  reader.SeekToTime(ReferenceTimeToReaderMs(rtStreamPos));
  m_bDiscontPending = TRUE;
  return DeliverNewSegment(rtStart, rtStop, dRate);
}

HRESULT CMpegSourceStream::FillBuffer(IMediaSample* pSample) {
  CMpegAudioReader& reader = m_pOwner->m_Reader;

  REFERENCE_TIME rtStreamPos;
  {
    CAutoLock lock(&m_csSeekLock);
    // A stop a caller set ends the stream there. The default stop, the duration cut to whole seconds,
    // never cuts off the end of the file.
    if (m_rtStop < m_rtDuration && m_rtStreamPos >= m_rtStop) return S_FALSE;
    rtStreamPos = m_rtStreamPos;
  }

  if (m_bMustReopen) {
    if (!reader.Open(m_pOwner->m_wszFileName)) return S_FALSE;
    if (!reader.FindFirstFrame()) {
      reader.Close();
      return S_FALSE;
    }
    reader.SeekToTime(ReferenceTimeToReaderMs(rtStreamPos));
    m_bMustReopen = 0;
  }

  BYTE* pBuffer = nullptr;
  if (FAILED(pSample->GetPointer(&pBuffer)) || pBuffer == nullptr) return S_FALSE;
  const LONG cbBuffer = pSample->GetSize();

  if (reader.IsEndOfFile()) {
    reader.Close();
    m_bMustReopen = 1;
    return S_FALSE;
  }

  DWORD cbRead = 0;
  if (!reader.Read(pBuffer, cbBuffer > 0 ? static_cast<DWORD>(cbBuffer) : 0, &cbRead)) return S_FALSE;
  pSample->SetActualDataLength(static_cast<LONG>(cbRead));

  // Asked now, with the file just behind the bytes read: the variable-bitrate tables depend on that.
  const REFERENCE_TIME rtLength = SecondsToReferenceTime(reader.GetTimeOfBytes(cbRead));
  REFERENCE_TIME rtSampleStart, rtSampleEnd;
  {
    CAutoLock lock(&m_csSeekLock);
    rtSampleStart = m_rtNextSample;
    rtSampleEnd = rtSampleStart + rtLength;
    // After a seek these bytes still come from the old position; the flush that follows discards them.
    if (m_dwPeriodSeekCount == m_dwSeekCount) {
      m_rtNextSample += rtLength;
      m_rtStreamPos = AddReferenceTimes(m_rtStreamPos, rtLength);
    }
  }
  pSample->SetTime(&rtSampleStart, &rtSampleEnd);

  if (m_bDiscontPending) {
    pSample->SetDiscontinuity(TRUE);
    m_bDiscontPending = FALSE;
  }
  return S_OK;
}

HRESULT CMpegSourceStream::OnThreadDestroy() {
  if (!m_bMustReopen) {
    m_pOwner->m_Reader.Close();
    m_bMustReopen = 1;
  }
  return S_OK;
}
