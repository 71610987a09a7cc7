// The filter loaded with a file and connected to the host's sink in the host's graph: what a host
// builds to play a file, without any writer behind the sink (a null sink).
#pragma once

#include <filesystem>

#include "host/host_graph.h"
#include "host/sink_filter.h"
#include "platform/windows_api.h"

namespace quorvel::bench {

class SourceGraph {
 public:
  // Observers see every call that reaches the sink; they must outlive the graph.
  explicit SourceGraph(const std::filesystem::path& file, host::CSinkObserver* pObserver = nullptr);
  ~SourceGraph();
  SourceGraph(const SourceGraph&) = delete;
  SourceGraph& operator=(const SourceGraph&) = delete;

  // Empty when everything was built and connected; otherwise what failed.
  const char* Error() const { return m_pszError; }

  // Runs the graph, waits for end-of-stream at the sink and stops it again. False on a failure.
  bool PlayToEnd();

  host::CHostGraph* Graph() const { return m_pGraph; }
  host::CSinkFilter* Sink() const { return m_pSink; }
  IMediaSeeking* Seeking() const { return m_pSeeking; }

 private:
  HRESULT m_hrCom = E_FAIL;
  IBaseFilter* m_pSource = nullptr;
  IPin* m_pPin = nullptr;
  host::CSinkFilter* m_pSink = nullptr;
  host::CHostGraph* m_pGraph = nullptr;
  IMediaSeeking* m_pSeeking = nullptr;
  const char* m_pszError = "";
};

}  // namespace quorvel::bench
