#include "filter/mpeg_source_filter.h"

#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include "filter/default_source_class.h"
#include "filter/load_failure.h"
#include "filter/mpeg_source_stream.h"
#include "reader/media_tag_file.h"

namespace {

constexpr wchar_t kPinName[] = L"Vexlan File Reader Filter Stream";
constexpr wchar_t kNoMemory[] = L"Not enough memory to load the file.";

}  // namespace

bool IsPcmType(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.majortype, MEDIATYPE_Audio) && IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) &&
         IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx);
}

namespace {

// The user's choice of exact timing: a nonzero ExactTiming value under Software\Quorvel of the user's
// settings. Anything else, a missing key included, is the default: off.
bool ExactTimingSetting() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvel", 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
  DWORD dwValue = 0;
  DWORD dwType = 0;
  DWORD cbValue = sizeof dwValue;
  const LSTATUS status =
      RegQueryValueExW(hKey, L"ExactTiming", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cbValue);
  RegCloseKey(hKey);
  return status == ERROR_SUCCESS && dwType == REG_DWORD && cbValue == sizeof dwValue && dwValue != 0;
}

CUnknown* NewFilter(CUnknown* pFilter, HRESULT* phr) {
  if (pFilter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

}  // namespace

CUnknown* WINAPI CMpegSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewFilter(new (std::nothrow) CMpegSourceFilter(pUnk, phr, CLSID_MpegSourceFilter), phr);
}

CUnknown* WINAPI CMpegSourceFilter::CreateDefaultSourceInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewFilter(new (std::nothrow) CMpegSourceFilter(pUnk, phr, CLSID_MpegDefaultSource), phr);
}

CMpegSourceFilter::CMpegSourceFilter(LPUNKNOWN pUnk, HRESULT* /*phr*/, REFCLSID clsid)
    : CSource(nullptr, pUnk, clsid),
      m_bDefaultSourceRole(IsEqualGUID(clsid, CLSID_MpegDefaultSource) != FALSE) {
  CAutoLock lock(&m_cStateLock);
  m_bKeepStop = false;
  m_bHighPriority = true;
  m_bExactTiming = ExactTimingSetting();
}

// A filter released while it still streams stops its worker here, while the reader it reads through
// still exists; the base would stop it only after the reader is gone.
CMpegSourceFilter::~CMpegSourceFilter() {
  if (!IsStopped()) Stop();
}

// The lookup holds the state lock, except on the pin's worker thread: that thread never takes the state
// lock, because Stop holds it while it waits for the worker, and a downstream filter may well ask for an
// interface from inside a delivery. The lookup itself reads nothing the lock guards.
STDMETHODIMP CMpegSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CMpegSourceStream* pPin = m_pLoadedPin.load(std::memory_order_acquire);
  if (pPin != nullptr && pPin->IsWorkerThread()) return LookUpInterface(riid, ppv);
  CAutoLock lock(&m_cStateLock);
  return LookUpInterface(riid, ppv);
}

HRESULT CMpegSourceFilter::LookUpInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IFileSourceFilter)) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  }
  if (IsEqualGUID(riid, IID_IMpegSourceControl)) {
    return GetInterface(static_cast<IMpegSourceControl*>(this), ppv);
  }
  if (IsEqualGUID(riid, IID_IMpegSourceTiming)) {
    return GetInterface(static_cast<IMpegSourceTiming*>(this), ppv);
  }
  if (IsEqualGUID(riid, IID_IAMMediaContent)) {
    return GetInterface(static_cast<IAMMediaContent*>(this), ppv);
  }
  if (IsEqualGUID(riid, IID_ISupportErrorInfo)) {
    return GetInterface(static_cast<ISupportErrorInfo*>(this), ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Load is the method that leaves an error object when it fails.
STDMETHODIMP CMpegSourceFilter::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualGUID(riid, IID_IFileSourceFilter) ? S_OK : S_FALSE;
}

HRESULT CMpegSourceFilter::CreatePin(CMpegSourceStream** ppPin) {
  HRESULT hr = S_OK;
  auto* pPin = new (std::nothrow) CMpegSourceStream(&hr, this, kPinName);
  if (pPin == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // The pin did not make it into the pin list (no memory for the grown array).
    delete pPin;
    return E_OUTOFMEMORY;
  }
  *ppPin = pPin;
  return S_OK;
}

// Load holds the state lock throughout, so that two Loads, or a Load and a lookup on another thread,
// never see the reader or the pin list half-changed. No streaming thread exists while Load does its
// work: a filter that holds its pin refuses a second Load. Everything that can fail comes before the
// pin joins the pin list, so that a failed Load leaves the filter as it was (pin enumerators included).
STDMETHODIMP CMpegSourceFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  using quorvel::filter::FailLoad;
  if (pszFileName == nullptr) return S_OK;

  CAutoLock lock(&m_cStateLock);
  // The pin is made for one file, and the reader keeps its PCM format and mode once set.
  if (m_iPins != 0) return FailLoad(E_UNEXPECTED, L"The filter already holds a file; it loads one file in its life.");

  // Any name the file calls can open: a "\\?\" name of up to 32767 characters as well as one under
  // MAX_PATH. Its copy is made first, so that a lack of memory for it changes nothing.
  constexpr size_t kNameLimit = 32767;
  const size_t cchName = wcsnlen(pszFileName, kNameLimit + 1);
  if (cchName > kNameLimit) {
    return FailLoad(E_INVALIDARG, L"The file name has more than " + std::to_wstring(kNameLimit) +
                                      L" characters, more than any file call takes.");
  }
  std::unique_ptr<WCHAR[]> pszKeep(new (std::nothrow) WCHAR[cchName + 1]);
  if (!pszKeep) return FailLoad(E_OUTOFMEMORY, kNoMemory);
  wmemcpy(pszKeep.get(), pszFileName, cchName + 1);

  const bool bPcm = pmt != nullptr && IsPcmType(*pmt);
  if (bPcm && (pmt->pbFormat == nullptr || pmt->cbFormat < sizeof(WAVEFORMATEX))) {
    return FailLoad(E_INVALIDARG, L"The PCM media type carries no whole WAVEFORMATEX format block.");
  }

  // The type to keep is prepared first, so that a lack of memory for it changes nothing.
  CMediaType mtKeep;
  if (pmt != nullptr) {
    if (FAILED(CopyMediaType(&mtKeep, pmt))) return FailLoad(E_OUTOFMEMORY, kNoMemory);
  } else {
    mtKeep.SetType(&MEDIATYPE_Audio);
    mtKeep.SetFormatType(&GUID_NULL);
  }

  if (!m_Reader.Open(pszFileName)) return FailLoad(E_FAIL, quorvel::filter::OpenFailureSentence(GetLastError()));
  m_Reader.SetExactTiming(m_bExactTiming);
  // An MPEG stream is looked for before the pin exists. In PCM mode there is nothing to look for; the
  // PCM format follows the pin instead, because the reader keeps it for life once set.
  if (!bPcm) {
    const StreamStartResult start = m_Reader.FindStreamStart();
    if (!start.Found()) {
      m_Reader.Close();
      return FailLoad(E_FAIL, quorvel::filter::StreamStartSentence(start));
    }
  }

  CMpegSourceStream* pPin = nullptr;
  HRESULT hr = CreatePin(&pPin);
  if (FAILED(hr)) {
    m_Reader.Close();
    return FailLoad(hr, kNoMemory);
  }
  if (bPcm) {
    // Only a lack of memory can fail here; the pin then goes again.
    if (!m_Reader.SetPcmFormat(reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat)) ||
        !m_Reader.FindFirstFrame()) {
      delete pPin;
      m_Reader.Close();
      return FailLoad(E_OUTOFMEMORY, kNoMemory);
    }
  }

  ULONGLONG qwFileBytes = 0;
  m_Reader.GetFileSize64(&qwFileBytes);
  // Exact timing walks the frames here, once, so that every position the pin reports is a frame's time
  // from the first seek on; it gives the stream's own duration to 100 ns. Otherwise (or when the frames
  // can't be walked) the reader's whole seconds.
  REFERENCE_TIME rtExact = 0;
  const bool bExact = m_Reader.GetExactDuration(&rtExact);
  if (m_bKeepStop) {
    pPin->AttachLoadedFile(nullptr, qwFileBytes, bExact);
  } else {
    REFERENCE_TIME rtDuration = rtExact;
    if (!bExact) {
      DWORD dwSeconds = 0;
      m_Reader.GetDuration(&dwSeconds);
      rtDuration = static_cast<REFERENCE_TIME>(dwSeconds) * 10000000;
    }
    pPin->AttachLoadedFile(&rtDuration, qwFileBytes, bExact);
  }
  m_Reader.Close();
  quorvel::mpeg::MediaTags tags = quorvel::reader::ReadMediaTags(pszFileName);

  m_pszFileName = std::move(pszKeep);
  m_Tags = std::move(tags);
  // The prepared type changes places with the old one, which mtKeep then frees: no copy that could fail.
  std::swap(static_cast<AM_MEDIA_TYPE&>(m_mtLoaded), static_cast<AM_MEDIA_TYPE&>(mtKeep));
  m_pLoadedPin.store(pPin, std::memory_order_release);
  return S_OK;
}

// Without the state lock: a downstream filter may call this from inside a delivery while Stop holds the
// lock and waits for that delivery to end. The name and type are written once, before the successful
// Load publishes them; until then the filter reports what a new filter holds.
STDMETHODIMP CMpegSourceFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  const bool bLoaded = m_pLoadedPin.load(std::memory_order_acquire) != nullptr;
  const WCHAR* pszKept = bLoaded ? FileName() : L"";
  *ppszFileName = nullptr;
  const size_t cchName = wcslen(pszKept);
  auto* pszName = static_cast<LPOLESTR>(CoTaskMemAlloc((cchName + 1) * sizeof(OLECHAR)));
  if (pszName != nullptr) {
    wmemcpy(pszName, pszKept, cchName + 1);
    *ppszFileName = pszName;
  }
  if (pmt != nullptr) {
    const CMediaType mtNone;
    CopyMediaType(pmt, bLoaded ? &m_mtLoaded : &mtNone);
  }
  return S_OK;
}

STDMETHODIMP CMpegSourceFilter::SetHighPriority(bool bHighPriority) {
  m_bHighPriority = bHighPriority;
  return S_OK;
}

STDMETHODIMP CMpegSourceFilter::SetKeepStop(bool bKeepStop) {
  m_bKeepStop = bKeepStop;
  return S_OK;
}

// Kept for hosts built against the interface's three slots: they call it and rely only on S_OK.
STDMETHODIMP CMpegSourceFilter::SetDuration(double /*dSeconds*/) { return S_OK; }
