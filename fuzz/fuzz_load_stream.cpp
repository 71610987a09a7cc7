// A whole life of the filter on arbitrary file contents, as a host lives it: the class factory from the
// module's DllGetClassObject, Load (as MPEG, or as PCM in a format drawn from the input), the pin
// connected to the host's sink, the stream run to end-of-stream, a seek, and the stream run out again.
// Besides what the sanitizers catch, a stream that never ends or ends with an error event is a finding.
//
// Input: byte 0 chooses; with its bit 0 set the next 18 bytes are the PCM format, its rate and alignment
// held to what a real host gives (the buffers follow from them, and a format asking for gigabytes is
// the host's affair, not the file's). The rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "baseclasses/dll_entry.h"
#include "baseclasses/media_type.h"
#include "quorvel/mpeg_source_control.h"
#include "host/host_graph.h"
#include "host/pin_connection.h"
#include "host/sink_filter.h"
#include "platform/windows_api.h"

namespace {

constexpr DWORD kEndOfStreamMs = 10000;

const std::string& ScratchFile() {
  static const std::string name = [] {
    std::error_code error;
    const std::filesystem::path dir =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (dir / ("quorvel-fuzz-load-" + std::to_string(::getpid()) + ".bin")).string();
  }();
  static const struct Remover {
    ~Remover() { std::remove(name.c_str()); }
  } remover;
  return name;
}

bool WriteScratch(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

IClassFactory* Factory() {
  static IClassFactory* pFactory = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IClassFactory* p = nullptr;
    if (DllGetClassObject(CLSID_MpegSourceFilter, IID_IClassFactory, reinterpret_cast<void**>(&p)) != S_OK) {
      __builtin_trap();
    }
    return p;
  }();
  return pFactory;
}

template <class T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

bool ErrorAborted(quorvel::host::CHostGraph* pGraph) {
  for (const quorvel::host::GraphEvent& event : pGraph->Events()) {
    if (event.lCode == EC_ERRORABORT) return true;
  }
  return false;
}

void Play(IBaseFilter* pSource, REFERENCE_TIME rtSeek) {
  IPin* pPin = quorvel::host::FindPinByDirection(pSource, PINDIR_OUTPUT);
  if (pPin == nullptr) __builtin_trap();  // a loaded filter has its pin
  quorvel::host::CSinkFilter* pSink = nullptr;
  quorvel::host::CHostGraph* pGraph = nullptr;
  IMediaSeeking* pSeeking = nullptr;
  if (quorvel::host::CSinkFilter::Create({}, &pSink) == S_OK && quorvel::host::CHostGraph::Create(&pGraph) == S_OK &&
      pGraph->AddFilter(pSource, L"source") == S_OK && pGraph->AddFilter(pSink, L"sink") == S_OK &&
      quorvel::host::ConnectPins(pPin, pSink->InputPin(), nullptr) == S_OK && pGraph->Run() == S_OK) {
    if (!pSink->WaitForEndOfStream(kEndOfStreamMs) || ErrorAborted(pGraph)) __builtin_trap();
    LONGLONG position = rtSeek;
    if (pPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)) == S_OK &&
        pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning) == S_OK) {
      if (!pSink->WaitForEndOfStream(kEndOfStreamMs) || ErrorAborted(pGraph)) __builtin_trap();
    }
  }
  Release(pSeeking);
  if (pGraph != nullptr) {
    pGraph->Stop();
    quorvel::host::DisconnectFilter(pSource);
    if (pSink != nullptr) quorvel::host::DisconnectFilter(pSink);
    pGraph->RemoveFilter(pSource);
    if (pSink != nullptr) pGraph->RemoveFilter(pSink);
  }
  Release(pGraph);
  Release(pSink);
  Release(pPin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool bPcm = (data[0] & 1) != 0;
  const REFERENCE_TIME rtSeek = static_cast<REFERENCE_TIME>(data[0] >> 1) * 5000000;  // 0 to 63.5 s
  ++data;
  --size;
  CMediaType pcm;
  if (bPcm) {
    if (size < sizeof(WAVEFORMATEX)) return 0;
    WAVEFORMATEX format;
    std::memcpy(&format, data, sizeof format);
    data += sizeof format;
    size -= sizeof format;
    format.nSamplesPerSec %= 192001;
    format.nBlockAlign = static_cast<WORD>(1u << (format.nBlockAlign % 7));  // 1 to 64
    pcm.SetType(&MEDIATYPE_Audio);
    pcm.SetSubtype(&MEDIASUBTYPE_PCM);
    pcm.SetFormatType(&FORMAT_WaveFormatEx);
    BYTE* pBlock = pcm.AllocFormatBuffer(sizeof format);
    if (pBlock == nullptr) return 0;
    std::memcpy(pBlock, &format, sizeof format);
  }
  if (!WriteScratch(data, size)) return 0;

  IBaseFilter* pSource = nullptr;
  if (Factory()->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pSource)) != S_OK) __builtin_trap();
  IFileSourceFilter* pFile = nullptr;
  if (pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pFile)) != S_OK) __builtin_trap();
  std::wstring name(ScratchFile().begin(), ScratchFile().end());
  const HRESULT hr = pFile->Load(name.c_str(), bPcm ? &pcm : nullptr);
  if (hr == S_OK) {
    Play(pSource, rtSeek);
  } else if (hr != E_FAIL) {
    __builtin_trap();  // a file that opens is loaded or refused with E_FAIL, nothing else
  }
  Release(pFile);
  Release(pSource);
  return 0;
}
