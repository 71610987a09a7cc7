#include "baseclasses/source_base.h"

#include <new>

#include "baseclasses/source_stream_base.h"

CSource::CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT*)
    : CSource(pName, lpunk, clsid) {}

CSource::CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::~CSource() {
  // A filter released while it still streams: stop the workers while the pins are whole objects.
  if (!IsStopped()) Stop();
  // Each pin takes itself off the list as it is destroyed.
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= m_iPins) return nullptr;
  return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (paStreams == nullptr) return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; ++i) paStreams[i] = m_paStreams[i];
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  ++m_iPins;
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i] != pStream) continue;
    // Shrinking in place needs no memory, so taking a pin off can't fail.
    for (int j = i + 1; j < m_iPins; ++j) m_paStreams[j - 1] = m_paStreams[j];
    --m_iPins;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
    }
    IncrementPinVersion();
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  // Strict decimal without sign or leading zeros, so that exactly one text names each pin.
  if (Id[0] < L'1' || Id[0] > L'9') return VFW_E_NOT_FOUND;
  long long number = 0;
  for (const WCHAR* p = Id; *p != L'\0'; ++p) {
    if (*p < L'0' || *p > L'9') return VFW_E_NOT_FOUND;
    number = number * 10 + (*p - L'0');
    if (number > 0x7FFFFFFF) return VFW_E_NOT_FOUND;
  }
  CAutoLock lock(&m_cStateLock);
  CBasePin* pPin = GetPin(static_cast<int>(number - 1));
  if (pPin == nullptr) return VFW_E_NOT_FOUND;
  *ppPin = pPin;
  pPin->AddRef();
  return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
  }
  return -1;
}
