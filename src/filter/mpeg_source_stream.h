// The filter's one output pin: offers the stream's media type, sizes the buffers, pushes the file's
// bytes downstream from its worker thread and answers IMediaSeeking.
//
// The class is split by concern: mpeg_source_stream.cpp (construction, interface lookup, formats,
// buffers), mpeg_source_streaming.cpp (the worker's hooks) and mpeg_source_seeking.cpp (seeking).
//
// Locks: the filter's state lock guards negotiation; m_csSeekLock guards start, stop, duration, rate,
// m_rtNextSample and m_rtStreamPos. The worker thread never takes the state lock, and the seeking lock is
// never held across a file operation, a delivery, a sleep or a worker command.
#pragma once

#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/source_seeking_base.h"
#include "baseclasses/source_stream_base.h"
#include "platform/windows_api.h"

class CMpegSourceFilter;

class CMpegSourceStream : public CSourceStream, public CSourceSeeking {
 public:
  CMpegSourceStream(HRESULT* phr, CMpegSourceFilter* pOwner, LPCWSTR pPinName);
  ~CMpegSourceStream() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Formats and buffers, called by the connection logic under the filter's state lock.
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  // The worker thread's hooks.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;

  // Seeking.
  STDMETHODIMP SetRate(double dRate) override;
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

 private:
  friend class CMpegSourceFilter;

  // Ends the current pushing period and starts a new one, which positions the file at the stream
  // position and announces a new segment. Nothing happens while no worker thread exists.
  void RestartWorker();

  REFERENCE_TIME m_rtNextSample;
  REFERENCE_TIME m_rtStreamPos;
  BYTE m_bMustReopen;
  CMpegSourceFilter* m_pOwner;
  BOOL m_bDiscontPending;
  CCritSec m_csSeekLock;
  // Counts the seeks that set a new stream position (guarded by m_csSeekLock), and the count at which
  // the current pushing period positioned the file (worker thread only). Until the worker restarts after
  // a seek it still reads from the old position, and those bytes must not advance the new one.
  DWORD m_dwSeekCount;
  DWORD m_dwPeriodSeekCount;
};
