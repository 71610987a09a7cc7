#include "graph_playback.h"

#include <gtest/gtest.h>

namespace quorvel::test {

Playback::Playback(const std::filesystem::path& file, const PlaybackOptions& options)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  m_source = NewFilter();
  EXPECT_EQ(m_source->QueryInterface(IID_IMpegSourceControl, m_control.PutVoid()), S_OK);
  m_control->SetKeepStop(options.keepStop);
  m_hrLoad = FileSource(m_source.Get())->Load(Wide(file).c_str(), options.pmtLoad);
  EXPECT_EQ(m_hrLoad, S_OK) << file;
  m_pin = OutputPin(m_source.Get());
  if (m_pin) EXPECT_EQ(m_pin->QueryInterface(IID_IMediaSeeking, m_seeking.PutVoid()), S_OK);

  EXPECT_EQ(host::CSinkFilter::Create(options.sink, m_sink.Put()), S_OK);
  m_sink->AddObserver(&m_trace);
  m_sink->AddObserver(&m_bytes);
  if (options.pExtraObserver != nullptr) m_sink->AddObserver(options.pExtraObserver);
  EXPECT_EQ(host::CHostGraph::Create(m_graph.Put()), S_OK);
  EXPECT_EQ(m_graph->AddFilter(m_source.Get(), L"source"), S_OK);
  EXPECT_EQ(m_graph->AddFilter(m_sink.Get(), L"sink"), S_OK);
}

Playback::~Playback() {
  if (m_graph) {
    m_graph->Stop();
    host::DisconnectFilter(m_source.Get());
    host::DisconnectFilter(m_sink.Get());
    m_graph->RemoveFilter(m_source.Get());
    m_graph->RemoveFilter(m_sink.Get());
  }
  m_graph.Reset();
  m_sink.Reset();
  m_seeking.Reset();
  m_control.Reset();
  m_pin.Reset();
  m_source.Reset();
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

HRESULT Playback::Connect(const AM_MEDIA_TYPE* pmt) {
  if (!m_pin) return E_FAIL;
  return host::ConnectPins(m_pin.Get(), m_sink->InputPin(), pmt);
}

bool Playback::PlayToEnd() {
  EXPECT_EQ(m_graph->Run(), S_OK);
  return WaitForEnd();
}

}  // namespace quorvel::test
