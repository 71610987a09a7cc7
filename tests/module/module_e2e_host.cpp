// A separate host process for the module's end-to-end tests. It never links the filter: it reaches
// the module only by its path (to register it) or by the filter's class identifier.
//
//   module_e2e_host register MODULE     DllRegisterServer of MODULE
//   module_e2e_host unregister MODULE   DllUnregisterServer of MODULE
//   module_e2e_host cycle MODULE N      N registrations each followed by an unregistration
//   module_e2e_host play FILE           create the filter by class, load FILE, stream it to a sink
//
// Prints one line of results; exits 0 when everything succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvel/mpeg_source_control.h"
#include "host/host_graph.h"
#include "host/pin_connection.h"
#include "host/sink_filter.h"
#include "platform/windows_api.h"

namespace {

using PlainFn = HRESULT(STDAPICALLTYPE*)();

std::wstring Wide(const char* text) {
  WCHAR buffer[MAX_PATH * 2];
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, MAX_PATH * 2) == 0) return std::wstring();
  return buffer;
}

PlainFn Export(HMODULE module, const char* name) { return reinterpret_cast<PlainFn>(GetProcAddress(module, name)); }

int Registration(const char* modulePath, const char* what, int rounds) {
  HMODULE module = LoadLibraryW(Wide(modulePath).c_str());
  if (module == nullptr) {
    std::printf("load failed\n");
    return 1;
  }
  const PlainFn reg = Export(module, "DllRegisterServer");
  const PlainFn unreg = Export(module, "DllUnregisterServer");
  int failures = 0;
  int keyDeleted = 0;
  HRESULT last = S_OK;
  auto count = [&](HRESULT hr) {
    last = hr;
    // Another process may delete a key between this one creating it and writing under it.
    if (hr == HRESULT_FROM_WIN32(ERROR_KEY_DELETED)) {
      ++keyDeleted;
    } else if (hr != S_OK) {
      ++failures;
    }
  };
  if (std::strcmp(what, "register") == 0) {
    count(reg());
  } else if (std::strcmp(what, "unregister") == 0) {
    count(unreg());
  } else {
    for (int i = 0; i < rounds; ++i) {
      count(reg());
      count(unreg());
    }
  }
  FreeLibrary(module);
  std::printf("hr=0x%08X failures=%d key_deleted=%d\n", static_cast<unsigned>(last), failures, keyDeleted);
  if (std::strcmp(what, "cycle") == 0) return failures == 0 ? 0 : 1;
  return last == S_OK ? 0 : 1;
}

int Play(const char* fileName) {
  IBaseFilter* source = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&source));
  if (FAILED(hr)) {
    std::printf("create hr=0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  IFileSourceFilter* file = nullptr;
  hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) {
    hr = file->Load(Wide(fileName).c_str(), nullptr);
    file->Release();
  }
  quorvel::host::CHostGraph* graph = nullptr;
  quorvel::host::CSinkFilter* sink = nullptr;
  IPin* out = nullptr;
  LONG code = 0;
  if (SUCCEEDED(hr)) hr = quorvel::host::CHostGraph::Create(&graph);
  if (SUCCEEDED(hr)) hr = quorvel::host::CSinkFilter::Create(quorvel::host::SinkOptions{}, &sink);
  if (SUCCEEDED(hr)) hr = graph->AddFilter(source, L"source");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(sink, L"sink");
  if (SUCCEEDED(hr)) {
    out = quorvel::host::FindPinByDirection(source, PINDIR_OUTPUT);
    hr = out != nullptr ? quorvel::host::ConnectPins(out, sink->InputPin(), nullptr) : E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = graph->Run();
  if (SUCCEEDED(hr) && !graph->WaitForCompletion(60000, &code)) hr = VFW_E_TIMEOUT;
  quorvel::host::SinkCounters counters;
  if (sink != nullptr) counters = sink->Counters();
  if (graph != nullptr) graph->Stop();
  if (sink != nullptr) quorvel::host::DisconnectFilter(sink);
  if (out != nullptr) out->Release();
  if (graph != nullptr) {
    graph->RemoveFilter(sink);
    graph->RemoveFilter(source);
    graph->Release();
  }
  if (sink != nullptr) sink->Release();
  source->Release();
  CoFreeUnusedLibraries();
  std::printf("hr=0x%08X event=%ld bytes=%llu samples=%llu eos=%lu\n", static_cast<unsigned>(hr),
              static_cast<long>(code), counters.cbBytes, counters.cSamples,
              static_cast<unsigned long>(counters.cEndOfStream));
  return SUCCEEDED(hr) && code == EC_COMPLETE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "play") == 0) return Play(argv[2]);
  if (argc >= 3 && (std::strcmp(argv[1], "register") == 0 || std::strcmp(argv[1], "unregister") == 0)) {
    return Registration(argv[2], argv[1], 1);
  }
  if (argc >= 4 && std::strcmp(argv[1], "cycle") == 0) return Registration(argv[2], argv[1], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: module_e2e_host register|unregister MODULE | cycle MODULE N | play FILE\n");
  return 2;
}
