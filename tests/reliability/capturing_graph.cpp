/*
 * Builds a playback graph stage by stage, records what reaches its sink, and works out separately
 * the bytes a run should deliver. Construction stops at the first stage that fails, so later
 * results keep E_FAIL and later pointers may be null. Playing and seeking then fill the recorded
 * segments, which are read back once the sink has seen end-of-stream.
 */
#include "reliability/capturing_graph.h"

#include <fstream>

#include <gtest/gtest.h>

#include "reader/mpeg_audio_reader.h"

namespace quorvel::test {

CapturingGraph::CapturingGraph(const std::wstring& name, const AM_MEDIA_TYPE* pmtLoad, const host::SinkOptions& sink)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  m_source = NewFilter();
  if (!m_source || m_playback.SetSource(m_source.Get()) != S_OK) return;
  m_hrLoad = m_playback.Load(name.c_str(), pmtLoad);
  if (FAILED(m_hrLoad)) return;
  m_pin = ComPtr<IPin>::Share(m_playback.Pin());
  m_seeking = ComPtr<IMediaSeeking>::Share(m_playback.PinSeeking());
  if (!m_pin || !m_seeking) return;
  const HRESULT hrBuild = m_playback.Build(sink);
  // Taken before the build result is tested, so a graph left by a failed build can still be asked
  // for its events.
  m_sink = ComPtr<host::CSinkFilter>::Share(m_playback.Sink());
  m_graph = ComPtr<host::CHostGraph>::Share(m_playback.Graph());
  if (hrBuild != S_OK) return;
  // The observer goes on before the pins connect, so it is in place before any sample can flow.
  m_sink->AddObserver(&m_bytes);
  m_hrConnect = m_playback.Connect();
}

CapturingGraph::~CapturingGraph() {
  // Our own references go before the playback closes, and COM is released last. S_FALSE from
  // CoInitializeEx also passes SUCCEEDED and needs its matching CoUninitialize.
  m_graph.Reset();
  m_sink.Reset();
  m_seeking.Reset();
  m_pin.Reset();
  m_source.Reset();
  m_playback.Close();
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

bool CapturingGraph::PlayToEnd(DWORD dwMilliseconds) { return m_playback.PlayToEnd(dwMilliseconds); }

bool CapturingGraph::SeekAndWait(REFERENCE_TIME rtPosition, DWORD dwMilliseconds) {
  if (!m_seeking) return false;
  LONGLONG position = rtPosition;
  if (m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning) != S_OK) {
    return false;
  }
  return m_sink->WaitForEndOfStream(dwMilliseconds);
}

std::vector<BYTE> CapturingGraph::LastSegment() const {
  const std::vector<SegmentBytes::Segment> segments = m_bytes.Segments();
  return segments.empty() ? std::vector<BYTE>{} : segments.back().bytes;
}

bool CapturingGraph::ErrorAborted() const {
  if (!m_graph) return false;
  for (const host::GraphEvent& event : m_graph->Events()) {
    if (event.lCode == EC_ERRORABORT) return true;
  }
  return false;
}

std::vector<BYTE> ExpectedStream(const std::wstring& name, const std::filesystem::path& file, const WAVEFORMATEX* pPcm) {
  CMpegAudioReader reader;
  if (!reader.Open(name.c_str())) return {};
  if (pPcm != nullptr) reader.SetPcmFormat(pPcm);
  std::vector<BYTE> bytes;
  if (reader.FindFirstFrame() && reader.SeekToTime(0)) {
    // A move of zero bytes just reports the position: start 267 in a 1000-byte file yields the
    // last 733 bytes.
    const DWORD start = reader.Seek(0, FILE_CURRENT);
    const std::uintmax_t size = std::filesystem::file_size(file);
    if (start < size) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(start);
      bytes.resize(static_cast<std::size_t>(size - start));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  reader.Close();
  return bytes;
}

CMediaType PcmTypeOf(const WAVEFORMATEX& format) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* pBlock = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  // Copies the fixed structure alone; extra bytes announced by cbSize are not carried over.
  if (pBlock != nullptr) *pBlock = format;
  return mt;
}

}  // namespace quorvel::test
