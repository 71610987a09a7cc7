// IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a list of pins that a derived
// class owns and hands out through GetPinCount/GetPin.
//
// State changes, clock, graph membership, pin lookup and enumeration are guarded by the lock that the
// derived class passes in (for a source filter, its state lock). Pausing a stopped filter calls Active
// on every connected pin; stopping calls Inactive on every connected pin; a pin whose Active fails
// leaves the filter stopped and the failure is returned.
//
// The filter graph is held without a reference (the graph owns the filter), and so is its
// IMediaEventSink, through which NotifyEvent posts events.
#pragma once

#include <atomic>

#include "baseclasses/crit_sec.h"
#include "baseclasses/setup_data.h"
#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // pLock guards the filter's state; it must outlive the filter object's use of it.
  CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

  // IBaseFilter, IMediaFilter and IPersist as IBaseFilter; IAMovieSetup; IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // The pin whose QueryId equals Id, with a reference added; VFW_E_NOT_FOUND for none.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMovieSetup: S_FALSE (nothing written) without setup data; with it, the filter mapper entry.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // The current stream time: the clock's time minus the start time given to Run.
  // VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
  // Changes whenever the pin list changes, so that pin enumerators notice.
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // The n-th pin (0-based) without a reference added, or null.
  virtual CBasePin* GetPin(int n) = 0;
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

  // Posts an event to the graph's IMediaEventSink; E_NOTIMPL while the filter is in no graph.
  // Parameter 2 of EC_COMPLETE is replaced by this filter's IBaseFilter, as the graph expects.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

  // Without the lock, so that any thread may ask.
  BOOL IsActive() const { return m_State.load() != State_Stopped; }
  BOOL IsStopped() const { return m_State.load() == State_Stopped; }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }

 protected:
  void IncrementPinVersion();

  // Written under m_pLock; read without it by IsActive/IsStopped, which the worker may use.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // with a reference
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;            // the name given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;    // no reference
  IMediaEventSink* m_pSink = nullptr;  // no reference
  LONG m_PinVersion = 1;

  friend class CEnumPins;
};
