// A test host over the real filter graph manager: the graph, our source created through its
// registration, and the few graph operations the Windows suites use.
#pragma once

#include "filter/mpeg_source_control.h"
#include "platform/windows_api.h"
#include "windows/capture_sink.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::wintest {

// Owns one reference to a COM interface.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : m_p(adopted) {}
  Com(const Com& other) : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  Com(Com&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~Com() {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void** out() {
    *this = Com();
    return reinterpret_cast<void**>(&m_p);
  }
  T** put() {
    *this = Com();
    return &m_p;
  }
  template <class U>
  Com<U> As(REFIID iid) const {
    Com<U> other;
    if (m_p) m_p->QueryInterface(iid, other.out());
    return other;
  }

 private:
  T* m_p = nullptr;
};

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

  HRESULT status() const { return m_status; }  // S_OK when both exist and the filter is in the graph
  IGraphBuilder* graph() const { return m_graph.get(); }
  IBaseFilter* source() const { return m_source.get(); }

  HRESULT Load(const std::wstring& path, const AM_MEDIA_TYPE* mt = nullptr);
  Com<IPin> SourcePin() const;  // null before a successful Load
  Com<IMediaSeeking> SourceSeeking() const;
  Com<IMpegSourceControl> Control() const;

  // Creates a filter by class identifier and adds it to the graph.
  Com<IBaseFilter> AddFilter(REFCLSID clsid, const wchar_t* name);
  HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name);
  // Adds a sink of ours.
  Com<CaptureSink> AddSink(CaptureSink::Acceptor accept, const wchar_t* name = L"Sink");

  HRESULT SetNoClock();  // SetSyncSource(NULL): the graph runs as fast as data flows
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  Com<IMediaSeeking> Seeking() const;
  // Waits for the graph's completion; S_OK when it reported EC_COMPLETE.
  HRESULT WaitForCompletion(std::chrono::milliseconds timeout);

 private:
  HRESULT m_status = E_FAIL;
  Com<IGraphBuilder> m_graph;
  Com<IBaseFilter> m_source;
};

// The first pin of a filter in a direction that is not yet connected.
Com<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION direction);
// The pin that a pin is connected to, or null.
Com<IPin> Peer(IPin* pin);

}  // namespace quorvel::wintest
