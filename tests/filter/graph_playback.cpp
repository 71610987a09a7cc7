/*
 * Sets up a new source filter in a playback graph and records what the sink receives. The
 * constructor loads the file and builds the graph but does not connect the pin, so a test calls
 * Connect before PlayToEnd. The destructor drops the references first, then closes the graph.
 */
#include "graph_playback.h"

#include <gtest/gtest.h>

namespace quorvel::test {

Playback::Playback(const std::filesystem::path& file, const PlaybackOptions& options)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  m_source = NewFilter();
  EXPECT_EQ(m_source->QueryInterface(IID_IMpegSourceControl, m_control.PutVoid()), S_OK);
  m_control->SetKeepStop(options.keepStop);
  if (options.exactTiming) {
    ComPtr<IMpegSourceTiming> timing;
    EXPECT_EQ(m_source->QueryInterface(IID_IMpegSourceTiming, timing.PutVoid()), S_OK);
    if (timing) timing->SetExactTiming(true);
  }
  EXPECT_EQ(m_playback.SetSource(m_source.Get()), S_OK);
  m_hrLoad = m_playback.Load(Wide(file).c_str(), options.pmtLoad);
  EXPECT_EQ(m_hrLoad, S_OK) << file;
  m_pin = ComPtr<IPin>::Share(m_playback.Pin());
  if (m_pin) EXPECT_NE(m_playback.PinSeeking(), nullptr);
  m_seeking = ComPtr<IMediaSeeking>::Share(m_playback.PinSeeking());

  EXPECT_EQ(m_playback.Build(options.sink), S_OK);
  m_sink = ComPtr<host::CSinkFilter>::Share(m_playback.Sink());
  m_graph = ComPtr<host::CHostGraph>::Share(m_playback.Graph());
  // Needs the sink that Build made; attached before Connect, so the records cover the connection
  // too.
  m_sink->AddObserver(&m_trace);
  m_sink->AddObserver(&m_bytes);
  if (options.pExtraObserver != nullptr) m_sink->AddObserver(options.pExtraObserver);
}

Playback::~Playback() {
  m_graph.Reset();
  m_sink.Reset();
  m_seeking.Reset();
  m_control.Reset();
  m_pin.Reset();
  m_source.Reset();
  m_playback.Close();
  // S_FALSE (COM already initialised on this thread) also needs this balancing call; a failed
  // CoInitializeEx must not get one.
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

HRESULT Playback::Connect(const AM_MEDIA_TYPE* pmt) { return m_playback.Connect(pmt); }

bool Playback::PlayToEnd() {
  // A failed Run is recorded without returning, so the wait still follows.
  EXPECT_EQ(m_graph->Run(), S_OK);
  return WaitForEnd();
}

}  // namespace quorvel::test
