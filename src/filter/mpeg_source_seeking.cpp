// What a change of start, stop or rate means for the stream. Each seeking call is one change: the pin
// holds back an end of the stream while it is under way (see the class's note), stores a new start only
// while the worker is stopped, and restarts the worker, whose next period announces a new segment.
#include <cmath>

#include "filter/mpeg_source_stream.h"

STDMETHODIMP CMpegSourceStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                             DWORD dwStopFlags) {
  BeginChange();
  const HRESULT hr = CSourceSeeking::SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  EndChange();
  return hr;
}

STDMETHODIMP CMpegSourceStream::SetRate(double dRate) {
  // Any finite positive rate; the rate reaches downstream only with the new segment.
  if (!(dRate > 0.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  BeginChange();
  {
    CAutoLock lock(&m_csSeekLock);
    m_dRateSeeking = dRate;
  }
  RestartWorker(false);
  EndChange();
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeStart() {
  RestartWorker(true);
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeStop() {
  bool bRestart;
  {
    CAutoLock lock(&m_csSeekLock);
    // A stop at or before the position needs a new segment now. So does one that lets a period go on
    // that ended at an earlier stop: it resumes from where it ended. A stop still ahead of a running
    // period takes effect in it and reaches downstream with the next segment. (A running period that
    // meets the new stop before the restart has its end held back: the restart supersedes it.)
    m_rtPeriodStop = m_rtStop;
    bRestart = m_rtStreamPos >= m_rtStop || m_ePeriod == PeriodState::EndedAtStop;
  }
  if (bRestart) RestartWorker(false);
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeRate() { return S_OK; }

void CMpegSourceStream::BeginChange() {
  CAutoLock lock(&m_csSeekLock);
  ++m_cChanges;
}

// An end of the stream held back during the change and not superseded by a restart was a real end (say
// a stop moved beyond the end of the file): it goes downstream now, once.
// It goes under the restart lock, so that another thread's restart comes wholly before it (and flushes it
// away) or after it.
void CMpegSourceStream::EndChange() {
  CAutoLock restart(&m_csRestart);
  bool bLetThrough = false;
  {
    CAutoLock lock(&m_csSeekLock);
    if (--m_cChanges == 0 && m_bEndOfStreamHeld) {
      m_bEndOfStreamHeld = false;
      bLetThrough = true;
    }
  }
  if (bLetThrough && ThreadExists()) CSourceStream::DeliverEndOfStream();
}

void CMpegSourceStream::RestartWorker(bool bNewStart) {
  // One restart at a time, whole: a second one that began its flush inside the first would end the flush
  // the first relies on, and a worker then caught in a paused renderer's Receive could never take the
  // first one's stop command.
  CAutoLock restart(&m_csRestart);
  for (;;) {
    // The flush frees a worker blocked in a delivery, so that it can take the stop command. It begins
    // outside the command lock: the downstream filter may call back into ours while it flushes, and a
    // pause or stop of our filter (which holds the state lock and wants the command lock) must not wait
    // for that.
    const ULONG cCreated = ThreadsCreated();
    const bool bFlushing = ThreadExists();
    if (bFlushing) DeliverBeginFlush();
    bool bStopped = false;
    bool bAgain = false;
    {
      // From the stop to the run nothing else commands the worker (a pause creating a worker, a stop
      // ending it): every period sees a seek whole or not at all, and the run starts the period that
      // follows the end of this flush, never one begun inside it.
      CAutoLock commands(&m_AccessLock);
      if (ThreadExists() && (!bFlushing || ThreadsCreated() != cCreated)) {
        // A worker was created since the look above: a stop and a pause came between. The downstream
        // filter, if it stopped after the flush began, has ended the flush with its stop, and the new
        // worker may be caught in its delivery: end this flush and flush again.
        bAgain = true;
      } else {
        bStopped = bFlushing && ThreadExists();
        if (bStopped) CallWorker(CMD_STOP);
        CAutoLock lock(&m_csSeekLock);
        if (bNewStart) ResetStreamPosition(m_rtStart);
        // The period that follows supersedes an end held back from the one just stopped.
        if (bStopped) m_bEndOfStreamHeld = false;
      }
      if (bFlushing && !bAgain) DeliverEndFlush();
      if (bStopped) CallWorker(CMD_RUN);
    }
    if (!bAgain) return;
    if (bFlushing) DeliverEndFlush();
  }
}
