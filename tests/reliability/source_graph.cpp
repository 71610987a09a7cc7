/*
 * Builds a graph that plays one file from a new source filter into a sink, records the bytes that
 * arrive, and works out which bytes should have arrived. The constructor loads, connects and stops
 * at the first step that fails, leaving the later members unset. After that a caller plays to the
 * end, or seeks while the graph runs, and reads the last recorded segment. The expected bytes are
 * read straight from the file, with the reader used only to find where the stream starts.
 */
#include "reliability/source_graph.h"

#include <fstream>

#include <gtest/gtest.h>

#include "reader/mpeg_audio_reader.h"

namespace quorvel::test {

SourceGraph::SourceGraph(const std::wstring& name, const AM_MEDIA_TYPE* pmtLoad, const host::SinkOptions& sink)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  m_source = NewFilter();
  if (!m_source) return;
  m_hrLoad = FileSource(m_source.Get())->Load(name.c_str(), pmtLoad);
  if (FAILED(m_hrLoad)) return;
  m_pin = OutputPin(m_source.Get());
  if (!m_pin || m_pin->QueryInterface(IID_IMediaSeeking, m_seeking.PutVoid()) != S_OK) return;
  if (host::CSinkFilter::Create(sink, m_sink.Put()) != S_OK) return;
  // The recorder is attached before the pins connect and the graph runs, so it is there for the
  // first sample.
  m_sink->AddObserver(&m_bytes);
  if (host::CHostGraph::Create(m_graph.Put()) != S_OK) return;
  if (m_graph->AddFilter(m_source.Get(), L"source") != S_OK || m_graph->AddFilter(m_sink.Get(), L"sink") != S_OK) return;
  m_hrConnect = host::ConnectPins(m_pin.Get(), m_sink->InputPin(), nullptr);
}

// Streaming stops before the pins are disconnected, and the filters leave the graph after that.
// The pointers are reset by hand because members are destroyed only after this body, which would
// release COM objects after CoUninitialize.
SourceGraph::~SourceGraph() {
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
  m_pin.Reset();
  m_source.Reset();
  if (SUCCEEDED(m_hrCom)) CoUninitialize();
}

bool SourceGraph::PlayToEnd(DWORD dwMilliseconds) {
  if (!m_graph || m_graph->Run() != S_OK) return false;
  return m_sink->WaitForEndOfStream(dwMilliseconds);
}

// Does not start the graph: the caller must have it running, or no end of stream will come within
// the wait.
bool SourceGraph::SeekAndWait(REFERENCE_TIME rtPosition, DWORD dwMilliseconds) {
  if (!m_seeking) return false;
  LONGLONG position = rtPosition;
  if (m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning) != S_OK) {
    return false;
  }
  return m_sink->WaitForEndOfStream(dwMilliseconds);
}

std::vector<BYTE> SourceGraph::LastSegment() const {
  const std::vector<SegmentBytes::Segment> segments = m_bytes.Segments();
  return segments.empty() ? std::vector<BYTE>{} : segments.back().bytes;
}

bool SourceGraph::ErrorAborted() const {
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
    // A move of zero from the current position changes nothing and returns the offset where the
    // stream starts. With a start of 20000 in a file of 36680 bytes, the last 16680 bytes are
    // expected.
    const DWORD start = reader.Seek(0, FILE_CURRENT);
    const std::uintmax_t size = std::filesystem::file_size(file);
    // A start at or past the end gives an empty result; the unsigned subtraction below would
    // otherwise wrap.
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
  // Copies the fixed structure only, so extra bytes announced by cbSize are not carried over. If
  // the allocation fails, the type is returned without a format block.
  if (pBlock != nullptr) *pBlock = format;
  return mt;
}

}  // namespace quorvel::test
