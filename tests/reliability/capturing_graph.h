// The source filter in the host's playback graph, connected to the host's sink, with the bytes of every
// segment kept: what a host application builds, for suites that feed it bad files and failing calls.
// Names are taken as wide strings as they stand, so that names no locale can convert reach Load.
#pragma once

#include <string>
#include <vector>

#include "graph_playback.h"

namespace quorvel::test {

class CapturingGraph {
 public:
  CapturingGraph(const std::wstring& name, const AM_MEDIA_TYPE* pmtLoad = nullptr, const host::SinkOptions& sink = {});
  ~CapturingGraph();
  CapturingGraph(const CapturingGraph&) = delete;
  CapturingGraph& operator=(const CapturingGraph&) = delete;

  HRESULT LoadResult() const { return m_hrLoad; }
  HRESULT ConnectResult() const { return m_hrConnect; }
  // Runs the graph and waits for end-of-stream at the sink; false on time-out.
  bool PlayToEnd(DWORD dwMilliseconds = 20000);
  // Seeks the pin to an absolute position and waits for the end-of-stream of the new segment.
  bool SeekAndWait(REFERENCE_TIME rtPosition, DWORD dwMilliseconds = 20000);
  // The accepted bytes of the last segment.
  std::vector<BYTE> LastSegment() const;
  // Whether the source posted EC_ERRORABORT.
  bool ErrorAborted() const;

  ComPtr<IBaseFilter> m_source;
  ComPtr<IPin> m_pin;
  ComPtr<IMediaSeeking> m_seeking;
  ComPtr<host::CSinkFilter> m_sink;
  ComPtr<host::CHostGraph> m_graph;
  SegmentBytes m_bytes;

 private:
  HRESULT m_hrCom = E_FAIL;
  HRESULT m_hrLoad = E_FAIL;
  HRESULT m_hrConnect = E_FAIL;
  host::CPlaybackGraph m_playback;
};

// What the pin must deliver from a fresh start: the file's bytes from where the reader positions time 0
// (the first frame, or what a table says), found by asking a reader of our own.
std::vector<BYTE> ExpectedStream(const std::wstring& name, const std::filesystem::path& file, const WAVEFORMATEX* pPcm);

// An audio/PCM/WaveFormatEx type carrying exactly this 18-byte block.
CMediaType PcmTypeOf(const WAVEFORMATEX& format);

}  // namespace quorvel::test
