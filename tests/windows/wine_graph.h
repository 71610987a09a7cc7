// A test host over the real filter graph manager: the graph, our source created through its
// registration, and the few graph operations the Windows suites use.
#pragma once

#include "quorvel/mpeg_source_control.h"
#include "host/com_ptr.h"
#include "platform/windows_api.h"
#include "windows/capture_sink.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::wintest {

using host::ComPtr;

// COM for the calling thread, for the lifetime of the object.
class ComApartment {
 public:
  ComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  HRESULT result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// Frees a media type that the runtime filled in.
void FreeMediaType(AM_MEDIA_TYPE& mt);
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& mt);  // null unless the format block holds one

bool IsMpegAudioType(const AM_MEDIA_TYPE& mt);
bool IsPcmType(const AM_MEDIA_TYPE& mt);

std::vector<std::uint8_t> ReadHostFile(const std::wstring& path);

class WineGraph {
 public:
  // Creates the graph manager and, through the registration, our filter, and adds it to the graph.
  WineGraph();
  ~WineGraph();  // stops the graph first: the sinks it made record until then

  HRESULT status() const { return m_status; }  // S_OK when both exist and the filter is in the graph
  IGraphBuilder* graph() const { return m_graph.Get(); }
  IBaseFilter* source() const { return m_source.Get(); }

  HRESULT Load(const std::wstring& path, const AM_MEDIA_TYPE* mt = nullptr);
  ComPtr<IPin> SourcePin() const;  // null before a successful Load
  ComPtr<IMediaSeeking> SourceSeeking() const;
  ComPtr<IMpegSourceControl> Control() const;

  // Creates a filter by class identifier and adds it to the graph.
  ComPtr<IBaseFilter> AddFilter(REFCLSID clsid, const wchar_t* name);
  HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name);
  // Adds a sink of ours; it lives as long as this graph (null when it could not be added).
  CaptureSink* AddSink(CaptureSink::Acceptor accept, const wchar_t* name = L"Sink", DWORD dwReceiveDelayMicroseconds = 0);

  HRESULT SetNoClock();  // SetSyncSource(NULL): the graph runs as fast as data flows
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  ComPtr<IMediaSeeking> Seeking() const;
  // Waits for the graph's completion; S_OK when it reported EC_COMPLETE.
  HRESULT WaitForCompletion(std::chrono::milliseconds timeout);

 private:
  HRESULT m_status = E_FAIL;
  std::vector<std::unique_ptr<CaptureSink>> m_sinks;  // after the graph has gone: they observe its sinks
  ComPtr<IGraphBuilder> m_graph;
  ComPtr<IBaseFilter> m_source;
};

// The first pin of a filter in a direction that is not yet connected.
ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION direction);
// The pin that a pin is connected to, or null.
ComPtr<IPin> Peer(IPin* pin);

}  // namespace quorvel::wintest
