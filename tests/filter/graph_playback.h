// The filter in the host's playback graph, connected to the host's sink, with everything the sink
// receives recorded: the trace of calls and the bytes of each segment.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "host/host_graph.h"
#include "host/playback_graph.h"
#include "host/sink_filter.h"
#include "host/sink_trace.h"

namespace quorvel::test {

// The accepted bytes of each segment, in order.
class SegmentBytes final : public host::CSinkObserver {
 public:
  struct Segment {
    REFERENCE_TIME rtStart = 0;
    std::vector<BYTE> bytes;
  };
  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME, double) override {
    std::lock_guard lock(m_mutex);
    m_segments.push_back({rtStart, {}});
  }
  void OnSample(const host::SinkSample& sample) override {
    std::lock_guard lock(m_mutex);
    if (!sample.bAccepted || m_segments.empty()) return;
    m_segments.back().bytes.insert(m_segments.back().bytes.end(), sample.pbData, sample.pbData + sample.cbData);
  }
  std::vector<Segment> Segments() const {
    std::lock_guard lock(m_mutex);
    return m_segments;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_segments.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Segment> m_segments;
};

struct PlaybackOptions {
  host::SinkOptions sink;
  const AM_MEDIA_TYPE* pmtLoad = nullptr;
  bool keepStop = false;
  bool exactTiming = false;  // IMpegSourceTiming before the Load
  host::CSinkObserver* pExtraObserver = nullptr;
};

class Playback {
 public:
  explicit Playback(const std::filesystem::path& file, const PlaybackOptions& options = {});
  ~Playback();

  // Connects the source's pin to the sink through the graph; the connection's result.
  HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr);
  // Pauses and runs the graph and waits for end-of-stream at the sink.
  bool PlayToEnd();
  bool WaitForEnd() { return m_sink->WaitForEndOfStream(10000); }
  std::string Trace() const { return m_trace.ToString(); }
  void ClearRecords() {
    m_trace.Clear();
    m_bytes.Clear();
  }

  // The playback graph's pieces, each with a reference of its own.
  ComPtr<IBaseFilter> m_source;
  ComPtr<IPin> m_pin;
  ComPtr<IMediaSeeking> m_seeking;
  ComPtr<IMpegSourceControl> m_control;
  ComPtr<host::CSinkFilter> m_sink;
  ComPtr<host::CHostGraph> m_graph;
  host::CSinkTrace m_trace;
  SegmentBytes m_bytes;
  HRESULT m_hrLoad = E_FAIL;

 private:
  // The graph's pieces are COM objects (the memory allocator is created through COM).
  HRESULT m_hrCom = E_FAIL;
  host::CPlaybackGraph m_playback;
};

}  // namespace quorvel::test
