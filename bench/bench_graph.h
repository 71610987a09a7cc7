// The filter loaded with a file and connected to the host's sink in the host's playback graph, without
// any writer behind the sink (a null sink).
#pragma once

#include <filesystem>

#include "host/com_ptr.h"
#include "host/playback_graph.h"
#include "platform/windows_api.h"

namespace quorvel::bench {

class NullSinkGraph {
 public:
  // Observers see every call that reaches the sink; they must outlive the graph.
  explicit NullSinkGraph(const std::filesystem::path& file, host::CSinkObserver* pObserver = nullptr);
  ~NullSinkGraph();
  NullSinkGraph(const NullSinkGraph&) = delete;
  NullSinkGraph& operator=(const NullSinkGraph&) = delete;

  // Empty when everything was built and connected; otherwise what failed.
  const char* Error() const { return m_pszError; }

  // Runs the graph, waits for end-of-stream at the sink and stops it again. False on a failure.
  bool PlayToEnd();

  host::CHostGraph* Graph() const { return m_playback.Graph(); }
  host::CSinkFilter* Sink() const { return m_playback.Sink(); }
  IMediaSeeking* Seeking() const { return m_seeking.Get(); }  // the graph's, through the sink

 private:
  HRESULT m_hrCom = E_FAIL;
  host::CPlaybackGraph m_playback;
  host::ComPtr<IMediaSeeking> m_seeking;
  const char* m_pszError = "";
};

}  // namespace quorvel::bench
