#include "baseclasses/source_stream_base.h"

#include "baseclasses/source_base.h"

CSourceStream::CSourceStream(LPCWSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName),
      m_pFilter(ps) {
  // A pin that could not be built whole stays off the list, so that its deletion leaves the list (and
  // the pin enumerators' view of it) as it was.
  if (phr != nullptr && FAILED(*phr)) return;
  const HRESULT hr = m_pFilter->AddPin(this);
  if (phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  *Id = nullptr;
  const int number = m_pFilter->FindPinNumber(this) + 1;
  if (number < 1) return VFW_E_NOT_FOUND;
  WCHAR text[12];
  int length = 0;
  WCHAR reversed[12];
  for (int n = number; n > 0; n /= 10) reversed[length++] = static_cast<WCHAR>(L'0' + n % 10);
  for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length] = L'\0';
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(WCHAR) * (length + 1)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  for (int i = 0; i <= length; ++i) copy[i] = text[i];
  *Id = copy;
  return S_OK;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;

  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;

  // INIT and PAUSE go as one pair: no other thread's command comes between them.
  CAutoLock commands(&m_AccessLock);
  if (!Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  hr = Init();
  if (FAILED(hr)) {
    // The worker has already ended after OnThreadCreate failed.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  HRESULT hrResult = S_OK;
  if (IsConnected()) {
    // Decommitting first frees a worker that waits for a buffer.
    hrResult = CBaseOutputPin::Inactive();
  }
  // The worker is ended even when decommitting failed: a thread left behind would outlive its pin.
  CAutoLock commands(&m_AccessLock);
  if (ThreadExists()) {
    HRESULT hr = Stop();
    if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
    hr = Exit();
    if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
    Close();
  }
  return hrResult;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mine;
  if (FAILED(GetMediaType(&mine))) return E_FAIL;
  return mine == *pMediaType ? S_OK : E_FAIL;
}

DWORD CSourceStream::ThreadProc() {
  for (;;) {
    const Command com = GetRequest();
    if (com == CMD_INIT) break;
    Reply(static_cast<DWORD>(E_UNEXPECTED));
  }

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  Command com;
  do {
    com = GetRequest();
    switch (com) {
      case CMD_PAUSE:
      case CMD_RUN:
        Reply(S_OK);
        DoBufferProcessing();
        break;
      case CMD_STOP:
      case CMD_EXIT:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (com != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessing() { return PushPeriod(); }

HRESULT CSourceStream::PushPeriod() { return PushSamples(this); }

HRESULT CSourceStream::EndPushing(HRESULT hrFill) {
  DeliverEndOfStream();
  if (hrFill == S_FALSE) return S_OK;
  m_pFilter->NotifyEvent(EC_ERRORABORT, hrFill, 0);
  return hrFill;
}
