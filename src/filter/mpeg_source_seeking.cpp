// What a change of start, stop or rate means for the stream: the pin moves its clock and position and
// restarts the worker, whose next pushing period positions the file and announces a new segment.
#include <cmath>

#include "filter/mpeg_source_stream.h"

STDMETHODIMP CMpegSourceStream::SetRate(double dRate) {
  // Any finite positive rate; the rate reaches downstream only with the new segment.
  if (!(dRate > 0.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  {
    CAutoLock lock(&m_csSeekLock);
    m_dRateSeeking = dRate;
  }
  RestartWorker();
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeStart() {
  {
    CAutoLock lock(&m_csSeekLock);
    m_rtNextSample = 0;
    m_rtStreamPos = m_rtStart;
    ++m_dwSeekCount;
  }
  RestartWorker();
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeStop() {
  bool bReached;
  {
    CAutoLock lock(&m_csSeekLock);
    bReached = m_rtStreamPos >= m_rtStop;
  }
  // A stop still ahead reaches downstream with the next segment; one already passed needs it now.
  if (bReached) RestartWorker();
  return S_OK;
}

HRESULT CMpegSourceStream::ChangeRate() { return S_OK; }

void CMpegSourceStream::RestartWorker() {
  if (!ThreadExists()) return;
  // The flush frees a worker blocked in a delivery, so that it can take the stop command.
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  DeliverEndFlush();
  CallWorker(CMD_RUN);
}
