// Test doubles for the host's tests: a filter with one pin of either direction that writes its state
// changes into a shared log, and whose output pin can stand in for a source's pin (it answers
// IMediaSeeking and records what reaches it).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/com_enumerators.h"
#include "platform/windows_api.h"

namespace quorvel::host::testing {

// Imitates just enough of a DirectShow filter and its pin for a graph to enumerate, order, start,
// stop and seek them without streaming any data. The filter holds its pin by value and the pin
// points back at it, so references taken on either object land in the filter's single count. A
// peer set on a pin adds one to the peer's count until it is replaced, disconnected or the pin is
// destroyed. State changes go to a log that several filters can share, which shows their relative
// order, while seek calls are kept on the pin that received them.
class CFakeFilter;

class CFakePin final : public IPin, public IMediaSeeking {
 public:
  CFakePin(CFakeFilter* pFilter, PIN_DIRECTION dir, bool bSeeking)
      : m_pFilter(pFilter), m_dir(dir), m_bSeeking(bSeeking) {}
  // Gives back the reference on the peer, so a peer that is still set must outlive this pin.
  ~CFakePin() { SetPeer(nullptr); }

  // Sets the peer directly (as if a connection had been made), for graph-order tests.
  void SetPeer(IPin* pPeer) {
    // The new peer is referenced before the old one is released, so setting the same peer again
    // can't drop its count to zero in between.
    if (pPeer != nullptr) pPeer->AddRef();
    if (m_pPeer != nullptr) m_pPeer->Release();
    m_pPeer = pPeer;
  }

  std::vector<std::string> seekCalls;
  // In 100-nanosecond units, so 62 seconds. It is also the stop position reported, whatever
  // SetPositions was given.
  LONGLONG rtDuration = 620000000;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Both interfaces derive from IUnknown, so the cast goes through IPin each time to give the
    // pin one COM identity. It differs from the filter's, although they share a count.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
      *ppv = static_cast<IPin*>(this);
    } else if (m_bSeeking && IsEqualGUID(riid, IID_IMediaSeeking)) {
      *ppv = static_cast<IMediaSeeking*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Connections can't be negotiated through the pin; SetPeer is the way to make one.
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override {
    if (m_pPeer == nullptr) return S_FALSE;
    SetPeer(nullptr);
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pp) override {
    *pp = m_pPeer;
    // The output was already set to null here, and no reference is taken.
    if (m_pPeer == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller owns this reference and must release it.
    m_pPeer->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* p) override {
    *p = m_dir;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMediaSeeking: records the calls that take arguments, answers the rest plainly.
  STDMETHODIMP GetCapabilities(DWORD* p) override { *p = 0x37; return S_OK; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return S_OK; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return S_OK; }
  STDMETHODIMP QueryPreferredFormat(GUID* p) override { *p = TIME_FORMAT_MEDIA_TIME; return S_OK; }
  STDMETHODIMP GetTimeFormat(GUID* p) override { *p = TIME_FORMAT_MEDIA_TIME; return S_OK; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return S_OK; }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return S_OK; }
  STDMETHODIMP GetDuration(LONGLONG* p) override { *p = rtDuration; return S_OK; }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override { *p = rtDuration; return S_OK; }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // A null pointer is logged as -1, the same as a real -1. A start of 50000000 with flags 1 and no
  // stop gives "SetPositions(50000000,1,-1,0)". The times are only recorded.
  STDMETHODIMP SetPositions(LONGLONG* pCur, DWORD dwCur, LONGLONG* pStop, DWORD dwStop) override {
    seekCalls.push_back("SetPositions(" + std::to_string(pCur ? *pCur : -1) + "," + std::to_string(dwCur) + "," +
                        std::to_string(pStop ? *pStop : -1) + "," + std::to_string(dwStop) + ")");
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return S_OK; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return S_OK; }
  STDMETHODIMP SetRate(double d) override {
    // std::to_string writes six decimals, so a rate of 2 is logged as "SetRate(2.000000)"; GetRate
    // still answers 1.0.
    seekCalls.push_back("SetRate(" + std::to_string(d) + ")");
    return S_OK;
  }
  STDMETHODIMP GetRate(double* p) override { *p = 1.0; return S_OK; }
  STDMETHODIMP GetPreroll(LONGLONG* p) override { *p = 0; return S_OK; }

 private:
  CFakeFilter* m_pFilter;
  PIN_DIRECTION m_dir;
  bool m_bSeeking;
  IPin* m_pPeer = nullptr;
};

class CFakeFilter final : public IBaseFilter {
 public:
  // A filter named `name` that appends "name.Pause" etc. to *pLog, with one pin.
  CFakeFilter(std::string name, std::vector<std::string>* pLog, PIN_DIRECTION dir, bool bSeeking = false)
      : m_name(std::move(name)), m_pLog(pLog), m_pin(this, dir, bSeeking) {}

  CFakePin& Pin() { return m_pin; }
  IFilterGraph* joinedGraph = nullptr;
  // Starts at 0 and includes references to the pin, so it is 0 again once callers have released
  // all they took.
  ULONG RefCount() const { return m_cRef; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IBaseFilter) ||
        IsEqualGUID(riid, IID_IMediaFilter) || IsEqualGUID(riid, IID_IPersist)) {
      *ppv = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the object on its stack; the count only shows balance.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override { return Log("Stop"); }
  STDMETHODIMP Pause() override { return Log("Pause"); }
  STDMETHODIMP Run(REFERENCE_TIME) override { return Log("Run"); }
  STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
  STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  STDMETHODIMP EnumPins(IEnumPins** pp) override {
    IPin* pPin = &m_pin;
    *pp = CPinEnumerator::Create(&pPin, 1, IID_IEnumPins);
    return S_OK;
  }
  STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR) override {
    // Kept without AddRef, as is usual for filters, since the graph holds references on them and a
    // cycle would result. A null graph on leaving clears it.
    joinedGraph = pGraph;
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

 private:
  HRESULT Log(const char* what) {
    // There is no lock here, so filters sharing a log must not change state on different threads
    // at once.
    m_pLog->push_back(m_name + "." + what);
    return S_OK;
  }

  std::atomic<ULONG> m_cRef{0};
  std::string m_name;
  std::vector<std::string>* m_pLog;
  CFakePin m_pin;
};

// Defined down here because CFakeFilter must be complete before its methods can be called; inline
// lets several sources include the header.
inline STDMETHODIMP_(ULONG) CFakePin::AddRef() { return m_pFilter->AddRef(); }
inline STDMETHODIMP_(ULONG) CFakePin::Release() { return m_pFilter->Release(); }
inline STDMETHODIMP CFakePin::QueryPinInfo(PIN_INFO* pInfo) {
  pInfo->pFilter = m_pFilter;
  // The caller must release pInfo->pFilter, or RefCount stays one too high.
  m_pFilter->AddRef();
  pInfo->dir = m_dir;
  pInfo->achName[0] = 0;
  return S_OK;
}

}  // namespace quorvel::host::testing
