/*
 * Owns a source, a sink and the graph that joins them, and takes them from loading to the end of
 * the stream. The steps build on each other: SetSource, Load, Build, Connect, PlayToEnd. Connect
 * needs the pin that Load found and the graph that Build made.
 */
#include "host/playback_graph.h"

#include "host/pin_connection.h"

namespace quorvel::host {

void CPlaybackGraph::Close() {
  // The graph goes first: its last release stops every filter and breaks the connections.
  m_graph.Reset();
  m_sink.Reset();
  m_pinSeeking.Reset();
  m_pin.Reset();
  m_source.Reset();
}

HRESULT CPlaybackGraph::SetSource(IBaseFilter* pSource) {
  if (pSource == nullptr) return E_POINTER;
  m_source = ComPtr<IBaseFilter>::Share(pSource);
  return S_OK;
}

HRESULT CPlaybackGraph::Load(LPCWSTR pName, const AM_MEDIA_TYPE* pmt) {
  const ComPtr<IFileSourceFilter> pFileSource = m_source.As<IFileSourceFilter>(IID_IFileSourceFilter);
  if (!pFileSource) return E_NOINTERFACE;
  const HRESULT hr = pFileSource->Load(pName, pmt);
  if (FAILED(hr)) return hr;
  // Looked up only after Load, as the output pin may not exist before a file is open.
  m_pin = ComPtr<IPin>(FindPinByDirection(m_source.Get(), PINDIR_OUTPUT));
  if (!m_pin) return VFW_E_NOT_FOUND;
  // May stay null: a pin without IMediaSeeking is no failure.
  m_pinSeeking = m_pin.As<IMediaSeeking>(IID_IMediaSeeking);
  return hr;
}

HRESULT CPlaybackGraph::Build(const SinkOptions& sink) {
  if (!m_source) return E_POINTER;
  HRESULT hr = CSinkFilter::Create(sink, m_sink.Put());
  if (SUCCEEDED(hr)) hr = CHostGraph::Create(m_graph.Put());
  if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_source.Get(), L"source");
  if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_sink.Get(), L"sink");
  return hr;
}

HRESULT CPlaybackGraph::Connect(const AM_MEDIA_TYPE* pmt) {
  if (!m_pin || !m_graph) return E_UNEXPECTED;
  return m_graph->ConnectDirect(m_pin.Get(), m_sink->InputPin(), pmt);
}

bool CPlaybackGraph::PlayToEnd(DWORD dwMilliseconds) {
  // Any code but S_OK counts as failure. The wait is on the sink's own end-of-stream flag, not on
  // the graph's events.
  if (!m_graph || m_graph->Run() != S_OK) return false;
  return m_sink->WaitForEndOfStream(dwMilliseconds);
}

}  // namespace quorvel::host
