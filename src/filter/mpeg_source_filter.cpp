#include "filter/mpeg_source_filter.h"

#include <cwchar>
#include <new>
#include <utility>

#include "filter/mpeg_source_stream.h"

namespace {

constexpr wchar_t kPinName[] = L"Vexlan File Reader Filter Stream";

bool IsPcmType(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.majortype, MEDIATYPE_Audio) && IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) &&
         IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx);
}

}  // namespace

CUnknown* WINAPI CMpegSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* pFilter = new (std::nothrow) CMpegSourceFilter(pUnk, phr);
  if (pFilter == nullptr) {
    if (phr != nullptr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  return pFilter;
}

CMpegSourceFilter::CMpegSourceFilter(LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CSource(nullptr, pUnk, CLSID_MpegSourceFilter), m_wszFileName{} {
  CAutoLock lock(&m_cStateLock);
  m_bKeepStop = false;
  m_bHighPriority = true;
}

// A filter released while it still streams stops its worker here, while the reader it reads through
// still exists; the base would stop it only after the reader is gone.
CMpegSourceFilter::~CMpegSourceFilter() {
  if (!IsStopped()) Stop();
}

STDMETHODIMP CMpegSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CAutoLock lock(&m_cStateLock);
  if (IsEqualGUID(riid, IID_IFileSourceFilter)) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  }
  if (IsEqualGUID(riid, IID_IMpegSourceControl)) {
    return GetInterface(static_cast<IMpegSourceControl*>(this), ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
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
// never see the reader, the pin list or the kept name half-changed. No streaming thread exists while
// Load does its work: a filter that holds its pin refuses a second Load.
STDMETHODIMP CMpegSourceFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (pszFileName == nullptr) return S_OK;

  CAutoLock lock(&m_cStateLock);
  // The pin is made for one file, and the reader keeps its PCM format and mode once set.
  if (m_iPins != 0) return E_UNEXPECTED;

  const size_t cchName = wcsnlen(pszFileName, MAX_PATH);
  if (cchName >= MAX_PATH) return E_INVALIDARG;

  const bool bPcm = pmt != nullptr && IsPcmType(*pmt);
  if (bPcm && (pmt->pbFormat == nullptr || pmt->cbFormat < sizeof(WAVEFORMATEX))) return E_INVALIDARG;

  // The type to keep is prepared first, so that a lack of memory for it changes nothing.
  CMediaType mtKeep;
  if (pmt != nullptr) {
    if (FAILED(CopyMediaType(&mtKeep, pmt))) return E_OUTOFMEMORY;
  } else {
    mtKeep.SetType(&MEDIATYPE_Audio);
    mtKeep.SetFormatType(&GUID_NULL);
  }

  if (!m_Reader.Open(pszFileName)) return E_FAIL;

  // The pin comes before the PCM format: once the reader holds a PCM format it keeps it for life, so
  // nothing that can still fail may follow it. While the state lock is held nobody else sees the pin.
  CMpegSourceStream* pPin = nullptr;
  HRESULT hr = CreatePin(&pPin);
  if (FAILED(hr)) {
    m_Reader.Close();
    return hr;
  }
  if (bPcm && !m_Reader.SetPcmFormat(reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat))) {
    delete pPin;
    m_Reader.Close();
    return E_OUTOFMEMORY;
  }
  if (!m_Reader.FindFirstFrame()) {
    delete pPin;
    m_Reader.Close();
    return E_FAIL;
  }

  pPin->m_bMustReopen = 1;
  pPin->m_rtNextSample = 0;
  pPin->m_rtStreamPos = 0;
  if (!m_bKeepStop) {
    DWORD dwSeconds = 0;
    m_Reader.GetDuration(&dwSeconds);
    pPin->m_rtDuration = static_cast<REFERENCE_TIME>(dwSeconds) * 10000000;
  }
  m_Reader.Close();

  wmemcpy(m_wszFileName, pszFileName, cchName + 1);
  // The prepared type changes places with the old one, which mtKeep then frees: no copy that could fail.
  std::swap(static_cast<AM_MEDIA_TYPE&>(m_mtLoaded), static_cast<AM_MEDIA_TYPE&>(mtKeep));
  return S_OK;
}

STDMETHODIMP CMpegSourceFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  *ppszFileName = nullptr;
  const size_t cchName = wcslen(m_wszFileName);
  auto* pszName = static_cast<LPOLESTR>(CoTaskMemAlloc((cchName + 1) * sizeof(OLECHAR)));
  if (pszName != nullptr) {
    wmemcpy(pszName, m_wszFileName, cchName + 1);
    *ppszFileName = pszName;
  }
  if (pmt != nullptr) CopyMediaType(pmt, &m_mtLoaded);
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

STDMETHODIMP CMpegSourceFilter::SetDuration(double /*dSeconds*/) { return S_OK; }
