// One file opened through the filter: the filter created and loaded, its pin connected to the host's
// sink inside the host's graph, ready to report formats and buffers or to play.
#pragma once

#include <string>

#include "host/playback_graph.h"
#include "platform/windows_api.h"
#include "reader/stream_start.h"
#include "source_factory.h"

namespace quorvel::cli {

struct GraphOptions {
  std::string fileUtf8;
  const AM_MEDIA_TYPE* pLoadType = nullptr;  // the PCM type of --pcm, or null
  bool bKeepStop = false;                    // set through IMpegSourceControl before Load
  bool bExactTiming = false;                 // --exact: set through IMpegSourceTiming before Load
  std::string modulePath;                    // --module, or empty
  host::SinkOptions sink;
};

class SourceGraph {
 public:
  SourceGraph() = default;
  SourceGraph(const SourceGraph&) = delete;
  SourceGraph& operator=(const SourceGraph&) = delete;
  ~SourceGraph();

  // Creates the filter and loads the file. On failure *pWhy says what went wrong, in words.
  HRESULT Open(const GraphOptions& options, std::string* pWhy);
  // Connects the filter's pin to the sink as a graph would: first with the types the pins offer, and
  // when the pin offers none (MPEG-2 and MPEG-2.5 Layers I and II) with a Layer III type that the sink
  // proposes, the one kind of type such a pin accepts.
  HRESULT Connect(std::string* pWhy);

  IBaseFilter* Filter() const { return m_playback.Source(); }
  IPin* OutputPin() const { return m_playback.Pin(); }
  IMediaSeeking* PinSeeking() const { return m_playback.PinSeeking(); }
  host::CSinkFilter* Sink() const { return m_playback.Sink(); }
  host::CHostGraph* Graph() const { return m_playback.Graph(); }
  // Where the filter came from: its registration, or the module the command loaded.
  std::string FilterOrigin() const {
    return m_module.Path().empty() ? std::string("the registered class") : "the module " + m_module.Path();
  }

 private:
  ModuleHolder m_module;  // the module the command loaded for the filter, if it did
  host::CPlaybackGraph m_playback;
};

// Why the filter could not use the file, asked of the file itself: the open's failure in words, or that it
// holds no MPEG audio stream (bPcm: read as PCM, where any file that opens will do); empty when the file
// The sentence the filter left in this thread's COM error object for a failed Load (taken from it), as a
// clause of the command's line; empty when the filter left none.
std::string LoadErrorSentence(IBaseFilter* pFilter);

// Why a search found no stream, in words (empty when it found one).
std::string StreamStartProblem(const StreamStartResult& result);

// opens and holds a stream.
std::string SourceFileProblem(const std::string& fileUtf8, bool bPcm);

// The audio/PCM/FORMAT_WaveFormatEx type that tells Load the file is PCM in *pFormat (the block is not
// copied: keep it alive while the type is used).
AM_MEDIA_TYPE PcmLoadType(WAVEFORMATEX* pFormat);

}  // namespace quorvel::cli
