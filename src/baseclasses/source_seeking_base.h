// IMediaSeeking in media time for a pushing source pin: the bookkeeping of start, stop, duration and
// rate under the lock that the pin hands in (m_pLock). What a change means for the stream is the
// derived class's: ChangeStart, ChangeStop and ChangeRate are called after the base stored the new
// value, without the lock held.
//
// The seeking interface's IUnknown methods go to the object passed as pUnk (the pin's IPin, so that
// QueryInterface on IMediaSeeking sees the pin's interfaces and references count on the filter).
#pragma once

#include "baseclasses/crit_sec.h"
#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
  // IMediaSeeking, else CUnknown's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  // Leaves the requested bits that are supported; S_OK when all are, else S_FALSE.
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  // The position the stream has reached is not known here: E_NOTIMPL.
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  // Absolute or relative start; absolute, relative or incremental (from the new start) stop. Values are
  // stored as given (a start before 0 as 0), then ChangeStop (if a stop was given) and ChangeStart (if a
  // start was given) run; the result is the last of them, or S_OK. With AM_SEEKING_ReturnTime in the
  // current flags (alone, or beside a start) the current position, as GetPositions reports it, is
  // written back to *pCurrent.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  // The last start set (not the position reached) and the stop; either pointer may be null.
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  // 0 and the duration; either pointer may be null.
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  // Stores the rate, then ChangeRate.
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  CSourceSeeking(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);
  ~CSourceSeeking() override;

  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  REFERENCE_TIME m_rtDuration;
  REFERENCE_TIME m_rtStart;
  REFERENCE_TIME m_rtStop;
  double m_dRateSeeking;
  DWORD m_dwSeekingCaps;
  CCritSec* m_pLock;
};
