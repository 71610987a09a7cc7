// What a host builds to play a file: a source filter, loaded through its IFileSourceFilter, its output pin
// connected to the host's sink inside the host's graph. The source comes from the caller (its
// registration, a module, or the class itself), so that tools, tests and benchmarks share the rest.
#pragma once

#include "host/com_ptr.h"
#include "host/host_graph.h"
#include "host/sink_filter.h"
#include "platform/windows_api.h"

namespace quorvel::host {

class CPlaybackGraph {
 public:
  CPlaybackGraph() = default;
  CPlaybackGraph(const CPlaybackGraph&) = delete;
  CPlaybackGraph& operator=(const CPlaybackGraph&) = delete;
  ~CPlaybackGraph() { Close(); }
  // Lets every object go, the graph first: its last release stops the filters and breaks the connections,
  // so that none keeps another alive. A host calls it before it leaves COM, after dropping any
  // reference of its own to the graph.
  void Close();

  // The steps in the order a host takes them; each answers the first failure of its calls.
  // Holds the source (null: E_POINTER).
  HRESULT SetSource(IBaseFilter* pSource);
  // Loads the file into the source and finds the output pin that appears and its IMediaSeeking.
  // E_NOINTERFACE without IFileSourceFilter; VFW_E_NOT_FOUND when no output pin follows a good Load.
  HRESULT Load(LPCWSTR pName, const AM_MEDIA_TYPE* pmt = nullptr);
  // Creates the sink and the graph and adds the source ("source") and the sink ("sink") to it.
  HRESULT Build(const SinkOptions& sink = {});
  // Connects the output pin to the sink through the graph.
  HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr);
  // Runs the graph and waits for end-of-stream at the sink; false when Run fails or on time-out.
  bool PlayToEnd(DWORD dwMilliseconds);

  IBaseFilter* Source() const { return m_source.Get(); }  // no reference added, as below
  IPin* Pin() const { return m_pin.Get(); }
  IMediaSeeking* PinSeeking() const { return m_pinSeeking.Get(); }
  CSinkFilter* Sink() const { return m_sink.Get(); }
  CHostGraph* Graph() const { return m_graph.Get(); }

 private:
  ComPtr<IBaseFilter> m_source;
  ComPtr<IPin> m_pin;
  ComPtr<IMediaSeeking> m_pinSeeking;
  ComPtr<CSinkFilter> m_sink;
  ComPtr<CHostGraph> m_graph;
};

}  // namespace quorvel::host
