// A small host of the MPEG audio source filter: it knows the filter only by its class identifier.
//
//   host_example FILE
//
// creates the filter, loads FILE, prints the duration and the media type its pin offers, and switches
// the streaming thread's high priority off. The filter must be registered (regsvr32 Quorvel.ax on
// Windows, `quorvel register` natively).
#include <cstdio>
#include <cwchar>

#include "quorvel/mpeg_source_control.h"

namespace {

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "host_example: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

// Releases a COM pointer at the end of its scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

int Run(const char* fileName) {
  WCHAR wszFile[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, fileName, -1, wszFile, MAX_PATH) == 0) return Fail("converting the name", E_INVALIDARG);

  Ref<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.out());
  if (FAILED(hr)) return Fail("creating the filter", hr);

  Ref<IFileSourceFilter> source;
  hr = filter->QueryInterface(IID_IFileSourceFilter, source.out());
  if (FAILED(hr)) return Fail("asking for IFileSourceFilter", hr);
  hr = source->Load(wszFile, nullptr);
  if (FAILED(hr)) return Fail("loading the file", hr);

  Ref<IPin> pin;
  hr = filter->FindPin(L"1", &pin.p);
  if (FAILED(hr)) return Fail("finding the output pin", hr);

  Ref<IMediaSeeking> seeking;
  hr = pin->QueryInterface(IID_IMediaSeeking, seeking.out());
  if (FAILED(hr)) return Fail("asking for IMediaSeeking", hr);
  LONGLONG duration = 0;
  hr = seeking->GetDuration(&duration);
  if (FAILED(hr)) return Fail("reading the duration", hr);
  std::printf("duration: %.3f s\n", static_cast<double>(duration) / 10000000.0);

  Ref<IEnumMediaTypes> types;
  hr = pin->EnumMediaTypes(&types.p);
  if (FAILED(hr)) return Fail("enumerating media types", hr);
  AM_MEDIA_TYPE* pmt = nullptr;
  if (types->Next(1, &pmt, nullptr) != S_OK || pmt == nullptr) return Fail("reading the media type", E_FAIL);
  WCHAR wszSubtype[CHARS_IN_GUID];
  StringFromGUID2(pmt->subtype, wszSubtype, CHARS_IN_GUID);
  std::printf("media type: %s, subtype %ls\n", pmt->majortype == MEDIATYPE_Audio ? "audio" : "other", wszSubtype);
  if (pmt->formattype == FORMAT_WaveFormatEx && pmt->cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    std::printf("format: tag 0x%04X, %u channel(s), %lu Hz\n", wfx->wFormatTag, wfx->nChannels,
                static_cast<unsigned long>(wfx->nSamplesPerSec));
  }
  if (pmt->pbFormat != nullptr) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk != nullptr) pmt->pUnk->Release();
  CoTaskMemFree(pmt);

  Ref<IMpegSourceControl> control;
  hr = filter->QueryInterface(IID_IMpegSourceControl, control.out());
  if (FAILED(hr)) return Fail("asking for IMpegSourceControl", hr);
  hr = control->SetHighPriority(false);
  if (FAILED(hr)) return Fail("switching high priority off", hr);
  std::printf("high priority: off\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_example FILE\n");
    return 2;
  }
  const HRESULT hrInit = CoInitialize(nullptr);
  const int result = Run(argv[1]);
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return result;
}
