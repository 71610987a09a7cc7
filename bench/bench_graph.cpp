/*
 * Builds the playback graph step by step and stops at the first failure, leaving its reason in the
 * error text, which callers must find empty before they seek or play.
 */
#include "bench_graph.h"

#include "filter/mpeg_source_filter.h"

namespace quorvel::bench {

NullSinkGraph::NullSinkGraph(const std::filesystem::path& file, host::CSinkObserver* pObserver)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  HRESULT hr = S_OK;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  host::ComPtr<IBaseFilter> source;
  if (pUnknown == nullptr || FAILED(hr) ||
      FAILED(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, source.PutVoid())) ||
      m_playback.SetSource(source.Get()) != S_OK) {
    m_pszError = "filter not created";
    return;
  }
  hr = m_playback.Load(file.wstring().c_str());
  if (hr != S_OK) {
    m_pszError = hr == E_NOINTERFACE ? "no IFileSourceFilter" : hr == VFW_E_NOT_FOUND ? "no output pin" : "Load failed";
    return;
  }
  if (m_playback.Build() != S_OK) {
    m_pszError = "graph not created";
    return;
  }
  if (pObserver != nullptr) m_playback.Sink()->AddObserver(pObserver);
  if (m_playback.Connect() != S_OK) {
    m_pszError = "not connected";
    return;
  }
  if (m_playback.Graph()->GetSeeking(m_seeking.Put()) != S_OK) m_pszError = "no IMediaSeeking";
}

NullSinkGraph::~NullSinkGraph() {
  // Members are destroyed only after this body, so the interface is released here, while COM is
  // still initialised.
  m_seeking.Reset();
  m_playback.Close();
  // S_FALSE, for COM already initialised on this thread, also succeeds and needs its matching
  // call.
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

bool NullSinkGraph::PlayToEnd() {
  const bool bEnded = m_playback.PlayToEnd(60000);
  // Stop stands first so that it runs even when playback failed.
  return m_playback.Graph()->Stop() == S_OK && bEnded;
}

}  // namespace quorvel::bench
