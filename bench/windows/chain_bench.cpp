// Two chains from an MPEG audio file to the host's null sink inside the system's filter graph, run
// without a clock (as fast as they go), as a transcoding or analysis host runs them:
//   ours    our source filter -> the system's "MPEG Layer-3 Decoder" -> sink
//   system  File Source (Async) -> the system's MPEG-I splitter -> the same decoder -> sink
//   direct  our source filter -> sink (no decoder: the bytes as the source pushes them)
// For each run: the time from Run to the sink's end-of-stream; with --seeks N, N seeks while running
// (IMediaSeeking::SetPositions on the graph), each timed from the call to the first sample that reaches
// the sink after it. One line of key=value pairs on standard output, times in microseconds.
//
//   chain_bench ours|system|direct FILE [--seeks N]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/mpeg_source_filter.h"
#include "host/com_ptr.h"
#include "host/sink_filter.h"
#include "host/sink_observer.h"
#include "platform/windows_api.h"

namespace {

using quorvel::host::ComPtr;

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double Microseconds(LONGLONG ticks) {
  static const double perTick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e6 / static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(ticks) * perTick;
}

// Counts what reaches the sink and lets the main thread wait for the first sample after a mark and for
// the end of the stream.
class Watcher final : public quorvel::host::CSinkObserver {
 public:
  Watcher() : m_hSample(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_hEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Watcher() override {
    CloseHandle(m_hSample);
    CloseHandle(m_hEnd);
  }
  // From now on the next accepted sample sets the sample event once; after a seek, only one that comes
  // after the seek's flush (a sample already on its way when the seek began does not count).
  void ArmForSample(bool bAfterFlush) {
    ResetEvent(m_hSample);
    m_bAwaitFlush.store(bAfterFlush);
    m_bArmed.store(true);
  }
  bool WaitSample(DWORD ms) { return WaitForSingleObject(m_hSample, ms) == WAIT_OBJECT_0; }
  bool WaitEnd(DWORD ms) { return WaitForSingleObject(m_hEnd, ms) == WAIT_OBJECT_0; }
  void ResetEnd() { ResetEvent(m_hEnd); }
  LONGLONG SampleTime() const { return m_tSample.load(); }
  ULONGLONG Samples() const { return m_cSamples.load(); }
  ULONGLONG Bytes() const { return m_cbBytes.load(); }

  void OnSample(const quorvel::host::SinkSample& sample) override {
    if (!sample.bAccepted) return;
    m_cSamples.fetch_add(1, std::memory_order_relaxed);
    m_cbBytes.fetch_add(static_cast<ULONGLONG>(sample.cbData), std::memory_order_relaxed);
    if (m_bArmed.load(std::memory_order_relaxed) && !m_bAwaitFlush.load() && m_bArmed.exchange(false)) {
      m_tSample.store(Now());
      SetEvent(m_hSample);
    }
  }
  void OnEndFlush() override { m_bAwaitFlush.store(false); }
  void OnEndOfStream() override { SetEvent(m_hEnd); }

 private:
  HANDLE m_hSample;
  HANDLE m_hEnd;
  std::atomic<bool> m_bArmed{false};
  std::atomic<bool> m_bAwaitFlush{false};
  std::atomic<LONGLONG> m_tSample{0};
  std::atomic<ULONGLONG> m_cSamples{0};
  std::atomic<ULONGLONG> m_cbBytes{0};
};

[[noreturn]] void Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "chain_bench: %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(what, hr);
}

// The first pin of the filter in the given direction that is not connected yet.
ComPtr<IPin> FreePin(IBaseFilter* pFilter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  Check(pFilter->EnumPins(pins.Put()), "EnumPins");
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION dir;
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction && pin->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED) {
      return pin;
    }
  }
  return {};
}

void Link(IGraphBuilder* pGraph, IBaseFilter* pFrom, IBaseFilter* pTo, const char* what) {
  ComPtr<IPin> out = FreePin(pFrom, PINDIR_OUTPUT);
  ComPtr<IPin> in = FreePin(pTo, PINDIR_INPUT);
  if (!out || !in) Fail(what, E_FAIL);
  Check(pGraph->ConnectDirect(out.Get(), in.Get(), nullptr), what);
}

// The registered DirectShow filter with this friendly name, from the legacy filter category.
ComPtr<IBaseFilter> FilterByName(const wchar_t* pName) {
  ComPtr<ICreateDevEnum> devices;
  Check(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.PutVoid()),
        "the system device enumerator");
  ComPtr<IEnumMoniker> monikers;
  if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.Put(), 0) != S_OK) return {};
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
    VARIANT name;
    VariantInit(&name);
    const bool match = SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
                       std::wcscmp(name.bstrVal, pName) == 0;
    VariantClear(&name);
    if (!match) continue;
    ComPtr<IBaseFilter> filter;
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()))) return filter;
  }
  return {};
}

ComPtr<IBaseFilter> OurSource(const std::wstring& file) {
  HRESULT hr = S_OK;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  ComPtr<IBaseFilter> source;
  if (pUnknown == nullptr || FAILED(hr)) Fail("our filter not created", hr);
  Check(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, source.PutVoid()), "our filter's IBaseFilter");
  ComPtr<IFileSourceFilter> load;
  Check(source->QueryInterface(IID_IFileSourceFilter, load.PutVoid()), "IFileSourceFilter");
  Check(load->Load(file.c_str(), nullptr), "Load");
  return source;
}

ComPtr<IBaseFilter> SystemFilter(REFCLSID clsid, const char* what) {
  ComPtr<IBaseFilter> filter;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), what);
  return filter;
}

int Run(const std::string& chain, const std::wstring& file, int seeks) {
  ComPtr<IGraphBuilder> graph;
  Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
        "the system's filter graph");
  quorvel::host::CSinkFilter* pSinkRaw = nullptr;
  Check(quorvel::host::CSinkFilter::Create({}, &pSinkRaw), "the sink");
  ComPtr<quorvel::host::CSinkFilter> sink(pSinkRaw);
  Watcher watcher;
  sink->AddObserver(&watcher);

  std::vector<ComPtr<IBaseFilter>> filters;
  if (chain == "ours" || chain == "direct") {
    filters.push_back(OurSource(file));
  } else if (chain == "system") {
    ComPtr<IBaseFilter> reader = SystemFilter(CLSID_AsyncReader, "File Source (Async)");
    ComPtr<IFileSourceFilter> load;
    Check(reader->QueryInterface(IID_IFileSourceFilter, load.PutVoid()), "the reader's IFileSourceFilter");
    Check(load->Load(file.c_str(), nullptr), "the reader's Load");
    filters.push_back(reader);
    filters.push_back(SystemFilter(CLSID_MPEG1Splitter, "the MPEG-I splitter"));
  } else {
    Fail("the chain is ours, system or direct", E_INVALIDARG);
  }
  if (chain != "direct") {
    ComPtr<IBaseFilter> decoder = FilterByName(L"MPEG Layer-3 Decoder");
    if (!decoder) Fail("no filter named \"MPEG Layer-3 Decoder\" is registered", REGDB_E_CLASSNOTREG);
    filters.push_back(decoder);
  }
  filters.push_back(ComPtr<IBaseFilter>::Share(sink.Get()));
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::wstring name = L"f" + std::to_wstring(i);
    Check(graph->AddFilter(filters[i].Get(), name.c_str()), "AddFilter");
  }
  for (size_t i = 0; i + 1 < filters.size(); ++i) Link(graph.Get(), filters[i].Get(), filters[i + 1].Get(), "ConnectDirect");

  ComPtr<IMediaFilter> mediaFilter;
  Check(graph->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid()), "IMediaFilter");
  Check(mediaFilter->SetSyncSource(nullptr), "SetSyncSource(NULL)");
  ComPtr<IMediaControl> control;
  Check(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), "IMediaControl");
  ComPtr<IMediaSeeking> seeking;
  Check(graph->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), "IMediaSeeking");
  LONGLONG duration = 0;
  Check(seeking->GetDuration(&duration), "GetDuration");

  watcher.ArmForSample(false);
  const LONGLONG tRun = Now();
  Check(control->Run(), "Run");
  if (!watcher.WaitSample(60000)) Fail("no first sample", E_FAIL);
  const double firstSample = Microseconds(watcher.SampleTime() - tRun);

  std::vector<double> seekTimes;
  for (int i = 0; i < seeks; ++i) {
    // Spread over the first half, so that the stream is still running at every seek.
    LONGLONG position = duration / 2 * (i % 10) / 10;
    watcher.ArmForSample(true);
    const LONGLONG t0 = Now();
    Check(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
          "SetPositions");
    if (!watcher.WaitSample(60000)) Fail("no sample after a seek", E_FAIL);
    seekTimes.push_back(Microseconds(watcher.SampleTime() - t0));
  }
  if (seeks > 0) {
    // The end is timed on a run from the start of its own.
    Check(control->Stop(), "Stop");
    LONGLONG zero = 0;
    Check(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
          "SetPositions to 0");
    watcher.ResetEnd();
  }
  const ULONGLONG samplesBefore = watcher.Samples();
  const ULONGLONG bytesBefore = watcher.Bytes();
  const LONGLONG tStart = seeks > 0 ? Now() : tRun;
  if (seeks > 0) Check(control->Run(), "Run again");
  if (!watcher.WaitEnd(600000)) Fail("no end of stream", E_FAIL);
  const double toEnd = Microseconds(Now() - tStart);
  Check(control->Stop(), "Stop");

  std::printf("chain=%s end_us=%.0f first_sample_us=%.0f samples=%llu bytes=%llu", chain.c_str(), toEnd, firstSample,
              static_cast<unsigned long long>(watcher.Samples() - samplesBefore),
              static_cast<unsigned long long>(watcher.Bytes() - bytesBefore));
  if (!seekTimes.empty()) {
    std::printf(" seeks_us=");
    for (size_t i = 0; i < seekTimes.size(); ++i) std::printf("%s%.0f", i == 0 ? "" : ",", seekTimes[i]);
  }
  std::printf("\n");
  for (auto& filter : filters) filter.Reset();
  sink.Reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: chain_bench ours|system|direct FILE [--seeks N]\n");
    return 2;
  }
  const std::string chain = argv[1];
  const int cch = MultiByteToWideChar(CP_ACP, 0, argv[2], -1, nullptr, 0);
  std::wstring file(cch > 0 ? cch - 1 : 0, L'\0');
  if (cch > 1) MultiByteToWideChar(CP_ACP, 0, argv[2], -1, file.data(), cch);
  int seeks = 0;
  if (argc >= 5 && std::strcmp(argv[3], "--seeks") == 0) seeks = std::atoi(argv[4]);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int rc = Run(chain, file, seeks);
  CoUninitialize();
  return rc;
}
