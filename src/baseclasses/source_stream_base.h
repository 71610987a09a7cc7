// A pushing output pin of a CSource with its own worker thread.
//
// Commands (CallWorker): CMD_INIT runs OnThreadCreate; CMD_PAUSE and CMD_RUN start a pushing period;
// CMD_STOP ends it; CMD_EXIT ends the thread after OnThreadDestroy. Active (leaving the stopped state)
// commits the allocator, creates the thread, sends CMD_INIT and CMD_PAUSE, so pushing begins at pause.
// Inactive (stopping) decommits the allocator, sends CMD_STOP and CMD_EXIT and waits for the thread;
// each of the two holds the command lock throughout, so a command from another thread (a seek
// restarting the worker) comes before or after the pair, never between.
//
// A pushing period (DoBufferProcessing) calls OnThreadStartPlay, then, while no command is pending, takes
// an empty sample (retrying after 1 ms while the allocator refuses one), lets FillBuffer fill it and
// delivers it. FillBuffer's S_FALSE ends the stream with end-of-stream; any other failure ends it with
// end-of-stream and EC_ERRORABORT; a delivery that isn't S_OK ends the period quietly.
//
// Locks: Active and Inactive run under the filter's state lock (the filter calls them). The worker never
// takes the state lock; its hooks guard their own data with locks of their own, never held across a
// command.
#pragma once

#include "baseclasses/am_thread.h"
#include "baseclasses/base_output_pin.h"
#include "platform/windows_api.h"

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // Adds the pin to ps's pin list; the outcome goes to *phr. A pin whose parts could not be built
  // (*phr already a failure; pass an HRESULT preset to S_OK) is not added.
  CSourceStream(LPCWSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName);
  // Takes the pin off the filter's pin list.
  ~CSourceStream() override;

  enum Command : DWORD { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

  // The pin's 1-based index in the filter, in decimal.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  // Position 0 is GetMediaType(CMediaType*), asked under the state lock; above 0 VFW_S_NO_MORE_ITEMS,
  // below 0 E_INVALIDARG.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Accepts exactly the type of GetMediaType(CMediaType*).
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  // Command helpers: each sends its command and returns the reply.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBasePin::Run;

 protected:
  // The hooks, called on the worker thread.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // The pin's one type; E_UNEXPECTED unless overridden.
  virtual HRESULT GetMediaType(CMediaType* pMediaType);

  DWORD ThreadProc() override;
  // One pushing period: PushPeriod.
  virtual HRESULT DoBufferProcessing();
  // The period's loop, PushSamples compiled for the stream's own class: a class whose hooks are final
  // overrides it with PushSamples(this), so that its FillBuffer is called directly, inline in the loop.
  virtual HRESULT PushPeriod();
  template <class Stream>
  HRESULT PushSamples(Stream* pStream);
  // A fill that was not S_OK ends the period: end of stream, and EC_ERRORABORT for a failure.
  HRESULT EndPushing(HRESULT hrFill);

  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    DWORD param;  // written when a command is there
    if (!CAMThread::CheckRequest(&param)) return FALSE;
    if (pCom != nullptr) *pCom = static_cast<Command>(param);
    return TRUE;
  }

  CSource* m_pFilter;
};

template <class Stream>
HRESULT CSourceStream::PushSamples(Stream* pStream) {
  pStream->OnThreadStartPlay();
  for (;;) {
    Command com;
    if (CheckRequest(&com)) {
      if (com == CMD_STOP) return S_OK;  // answered by ThreadProc
      Reply(com == CMD_PAUSE || com == CMD_RUN ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
      continue;
    }

    IMediaSample* pSample = nullptr;
    HRESULT hr = pStream->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr) || pSample == nullptr) [[unlikely]] {
      // The allocator refuses while it is decommitted; a command will come.
      Sleep(1);
      continue;
    }

    hr = pStream->FillBuffer(pSample);
    if (hr == S_OK) [[likely]] {
      hr = pStream->Deliver(pSample);
      pSample->Release();
      if (hr != S_OK) return S_OK;
      continue;
    }
    pSample->Release();
    return EndPushing(hr);
  }
}
