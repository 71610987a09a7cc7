// A minimal filter graph of our own: it holds the filters, lets them join it (so that their
// JoinFilterGraph and NotifyEvent work), records the events they post, connects pins, changes the state
// of all filters as a graph manager does (downstream first, so that no filter delivers into a stopped
// one) and hands out the renderer's IMediaSeeking, which passes the calls on to the source's pin.
// It runs without a reference clock: samples flow as fast as the source delivers them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/com_ptr.h"
#include "platform/windows_api.h"

namespace quorvel::host {

struct GraphEvent {
  LONG lCode;
  LONG_PTR lParam1;
  LONG_PTR lParam2;
};

class CHostGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  // A new, empty graph with one reference for the caller.
  static HRESULT Create(CHostGraph** ppGraph);

  // Downstream first; Run pauses a stopped graph before running it. The first failure is returned:
  // Pause and Run stop there, Stop still stops every filter.
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();
  FILTER_STATE State() const;

  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT posted since the graph last left the stopped
  // state; true with the code in *plCode, false on time-out.
  bool WaitForCompletion(DWORD dwMilliseconds, LONG* plCode);
  std::vector<GraphEvent> Events() const;

  // The IMediaSeeking of the first filter (downstream first) that has one, with a reference.
  HRESULT GetSeeking(IMediaSeeking** ppSeeking);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

 private:
  struct Member {
    ComPtr<IBaseFilter> pFilter;
    WCHAR wszName[MAX_FILTER_NAME];
  };

  CHostGraph() = default;
  ~CHostGraph();
  // The filters with a reference each, downstream first; a failure in *phr when some filter's
  // connections could not be listed (the order is then not known).
  std::vector<ComPtr<IBaseFilter>> FiltersDownstreamFirst(HRESULT* phr);
  // Drops a member without telling it (the caller has, or it never joined).
  void Forget(IBaseFilter* pFilter);
  bool Contains(IBaseFilter* pFilter) const;  // under m_mutex
  bool PinInGraph(IPin* pPin);

  std::atomic<ULONG> m_cRef{1};
  // One change of state at a time, whole, as a graph manager does: a pause of the downstream filters
  // between a stop's downstream and upstream halves would hold a delivery that the stop of the source
  // then waits for. Apart from m_mutex, which a filter's thread takes to post an event while a change
  // waits for that thread. Recursive: Run pauses a stopped graph first.
  std::recursive_mutex m_stateChange;
  mutable std::mutex m_mutex;
  std::condition_variable m_cvEvent;
  std::vector<Member> m_members;
  std::vector<GraphEvent> m_events;
  size_t m_iRunEvents = 0;  // index of the first event of the current run
  FILTER_STATE m_state = State_Stopped;
  ULONG m_cNamesMade = 0;
};

}  // namespace quorvel::host
