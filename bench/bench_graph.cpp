#include "bench_graph.h"

#include <string>

#include "filter/mpeg_source_filter.h"
#include "host/pin_connection.h"

namespace quorvel::bench {

SourceGraph::SourceGraph(const std::filesystem::path& file, host::CSinkObserver* pObserver)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  HRESULT hr = S_OK;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  if (pUnknown == nullptr || FAILED(hr) ||
      FAILED(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_pSource)))) {
    m_pszError = "filter not created";
    return;
  }
  IFileSourceFilter* pFileSource = nullptr;
  if (FAILED(m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pFileSource)))) {
    m_pszError = "no IFileSourceFilter";
    return;
  }
  hr = pFileSource->Load(file.wstring().c_str(), nullptr);
  pFileSource->Release();
  if (hr != S_OK) {
    m_pszError = "Load failed";
    return;
  }
  if (FAILED(m_pSource->FindPin(L"1", &m_pPin))) {
    m_pszError = "no output pin";
    return;
  }
  if (host::CSinkFilter::Create(host::SinkOptions{}, &m_pSink) != S_OK ||
      host::CHostGraph::Create(&m_pGraph) != S_OK) {
    m_pszError = "graph not created";
    return;
  }
  if (pObserver != nullptr) m_pSink->AddObserver(pObserver);
  if (m_pGraph->AddFilter(m_pSource, L"source") != S_OK || m_pGraph->AddFilter(m_pSink, L"sink") != S_OK ||
      host::ConnectPins(m_pPin, m_pSink->InputPin(), nullptr) != S_OK) {
    m_pszError = "not connected";
    return;
  }
  if (m_pGraph->GetSeeking(&m_pSeeking) != S_OK) m_pszError = "no IMediaSeeking";
}

SourceGraph::~SourceGraph() {
  if (m_pGraph != nullptr) {
    m_pGraph->Stop();
    if (m_pSource != nullptr) host::DisconnectFilter(m_pSource);
    if (m_pSink != nullptr) host::DisconnectFilter(m_pSink);
    if (m_pSource != nullptr) m_pGraph->RemoveFilter(m_pSource);
    if (m_pSink != nullptr) m_pGraph->RemoveFilter(m_pSink);
  }
  if (m_pSeeking != nullptr) m_pSeeking->Release();
  if (m_pGraph != nullptr) m_pGraph->Release();
  if (m_pSink != nullptr) m_pSink->Release();
  if (m_pPin != nullptr) m_pPin->Release();
  if (m_pSource != nullptr) m_pSource->Release();
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

bool SourceGraph::PlayToEnd() {
  if (m_pGraph->Run() != S_OK) return false;
  const bool bEnded = m_pSink->WaitForEndOfStream(60000);
  return m_pGraph->Stop() == S_OK && bEnded;
}

}  // namespace quorvel::bench
