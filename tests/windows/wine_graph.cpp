/*
 * Hosts a filter graph for tests: one object creates the graph manager and the source filter,
 * loads a file, takes further filters and sinks, then runs and stops the graph. The constructor
 * ends at its first failing step and leaves the code in m_status, so callers check status() first,
 * because several methods use m_graph without testing it. The control, event and seeking
 * interfaces are queried afresh for each call rather than kept. The free functions look into media
 * types, read a whole file and walk a filter's pins.
 */
#include "windows/wine_graph.h"

#include "windows/module_under_test.h"

namespace quorvel::wintest {

// Releases what the structure owns, not the structure itself. The cleared pointers make a second
// call do nothing.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) mt.pUnk->Release();
  mt.pUnk = nullptr;
}

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& mt) {
  // The - 2 leaves out cbSize: the structure has 18 bytes, and a 16-byte block without that last
  // field is accepted, so callers must check cbFormat before reading cbSize. The result points
  // into mt and is valid only as long as its format block.
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX) - 2) {
    return nullptr;
  }
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// The subtype is not compared here, unlike in IsPcmType: the major type and the format tag decide.
bool IsMpegAudioType(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wf = WaveFormat(mt);
  return mt.majortype == MEDIATYPE_Audio && wf && (wf->wFormatTag == 0x55 || wf->wFormatTag == 0x50);
}

bool IsPcmType(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wf = WaveFormat(mt);
  return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && wf && wf->wFormatTag == 1;
}

std::vector<std::uint8_t> ReadHostFile(const std::wstring& path) {
  std::vector<std::uint8_t> data;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened gives the same empty vector as an empty one, so callers that need
  // data must check for it.
  if (file == INVALID_HANDLE_VALUE) return data;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    data.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr)) got = 0;
    // Cuts the buffer to what was read, so a short or failed read does not leave zero bytes that
    // look like file content.
    data.resize(got);
  }
  CloseHandle(file);
  return data;
}

WineGraph::WineGraph() {
  m_status = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.PutVoid());
  if (FAILED(m_status)) return;
  m_status = CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              m_source.PutVoid());
  if (FAILED(m_status)) return;
  m_status = m_graph->AddFilter(m_source.Get(), L"Source");
}

WineGraph::~WineGraph() {
  if (m_graph) Stop();
}

HRESULT WineGraph::Load(const std::wstring& path, const AM_MEDIA_TYPE* mt) {
  auto file_source = m_source.As<IFileSourceFilter>(IID_IFileSourceFilter);
  if (!file_source) return E_NOINTERFACE;
  return file_source->Load(path.c_str(), mt);
}

ComPtr<IPin> WineGraph::SourcePin() const {
  ComPtr<IPin> pin;
  ComPtr<IEnumPins> pins;
  if (m_source && SUCCEEDED(m_source->EnumPins(pins.Put()))) pins->Next(1, pin.Put(), nullptr);
  return pin;
}

ComPtr<IMediaSeeking> WineGraph::SourceSeeking() const { return SourcePin().As<IMediaSeeking>(IID_IMediaSeeking); }

ComPtr<IMpegSourceControl> WineGraph::Control() const {
  return m_source.As<IMpegSourceControl>(IID_IMpegSourceControl);
}

ComPtr<IBaseFilter> WineGraph::AddFilter(REFCLSID clsid, const wchar_t* name) {
  ComPtr<IBaseFilter> filter;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()))) return {};
  if (FAILED(m_graph->AddFilter(filter.Get(), name))) return {};
  return filter;
}

HRESULT WineGraph::AddFilter(IBaseFilter* filter, const wchar_t* name) { return m_graph->AddFilter(filter, name); }

CaptureSink* WineGraph::AddSink(CaptureSink::Acceptor accept, const wchar_t* name, DWORD dwReceiveDelayMicroseconds) {
  std::unique_ptr<CaptureSink> sink = CaptureSink::Create(std::move(accept), dwReceiveDelayMicroseconds);
  if (!sink || FAILED(m_graph->AddFilter(sink->Filter(), name))) return nullptr;
  // The vector owns the sink from here on. Its growth moves only the owning pointers, so raw
  // pointers returned earlier stay valid.
  m_sinks.push_back(std::move(sink));
  return m_sinks.back().get();
}

HRESULT WineGraph::SetNoClock() {
  auto filter = m_graph.As<IMediaFilter>(IID_IMediaFilter);
  return filter ? filter->SetSyncSource(nullptr) : E_NOINTERFACE;
}

HRESULT WineGraph::Run() {
  auto control = m_graph.As<IMediaControl>(IID_IMediaControl);
  return control ? control->Run() : E_NOINTERFACE;
}

HRESULT WineGraph::Pause() {
  auto control = m_graph.As<IMediaControl>(IID_IMediaControl);
  return control ? control->Pause() : E_NOINTERFACE;
}

HRESULT WineGraph::Stop() {
  auto control = m_graph.As<IMediaControl>(IID_IMediaControl);
  return control ? control->Stop() : E_NOINTERFACE;
}

ComPtr<IMediaSeeking> WineGraph::Seeking() const { return m_graph.As<IMediaSeeking>(IID_IMediaSeeking); }

// IMediaEvent::GetEvent of this runtime does not wait for its timeout, so WaitForCompletion it is.
HRESULT WineGraph::WaitForCompletion(std::chrono::milliseconds timeout) {
  auto events = m_graph.As<IMediaEvent>(IID_IMediaEvent);
  if (!events) return E_NOINTERFACE;
  long code = 0;
  HRESULT hr = events->WaitForCompletion(static_cast<long>(timeout.count()), &code);
  // A timeout comes back here as a failure code (E_ABORT). The E_FAIL below means that the wait
  // ended with another event, such as EC_ERRORABORT.
  if (FAILED(hr)) return hr;
  return code == EC_COMPLETE ? S_OK : E_FAIL;
}

ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.Put()))) return {};
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION dir;
    // A pin whose direction cannot be read is passed over like one of the wrong direction.
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) continue;
    if (!Peer(pin.Get())) return pin;
  }
  return {};
}

ComPtr<IPin> Peer(IPin* pin) {
  ComPtr<IPin> peer;
  if (!pin || pin->ConnectedTo(peer.Put()) != S_OK) return {};
  return peer;
}

}  // namespace quorvel::wintest
