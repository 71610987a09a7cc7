#include "platform/memory_sample.h"

#include <cstring>

namespace quorvel::platform {
namespace {

// A caller-owned copy of a media type: the record and its format block both from CoTaskMemAlloc, as
// the caller's DeleteMediaType frees them.
AM_MEDIA_TYPE* CopyMediaType(const AM_MEDIA_TYPE& source) {
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  *copy = source;
  if (source.cbFormat != 0 && source.pbFormat != nullptr) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (copy->pbFormat == nullptr) {
      CoTaskMemFree(copy);
      return nullptr;
    }
    std::memcpy(copy->pbFormat, source.pbFormat, source.cbFormat);
  } else {
    copy->cbFormat = 0;
    copy->pbFormat = nullptr;
  }
  if (copy->pUnk != nullptr) copy->pUnk->AddRef();
  return copy;
}

void DeleteMediaTypeCopy(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}

}  // namespace

CMemorySample::~CMemorySample() { FreeMediaType(); }

void CMemorySample::Attach(CMemoryAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer) {
  m_pAllocator = pAllocator;
  m_pBuffer = pBuffer;
  m_cbBuffer = cbBuffer;
}

void CMemorySample::FreeMediaType() {
  DeleteMediaTypeCopy(m_pMediaType);
  m_pMediaType = nullptr;
}

STDMETHODIMP CMemorySample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemorySample::AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }

// Release is defined with the allocator, whose return of the sample it runs inline.

STDMETHODIMP CMemorySample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMemorySample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  constexpr DWORD kBoth = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  // Both times set and both asked for, the usual case, in one test of the flags.
  if (pTimeStart != nullptr && pTimeEnd != nullptr && (m_dwFlags & kBoth) == kBoth) [[likely]] {
    *pTimeStart = m_rtStart;
    *pTimeEnd = m_rtEnd;
    return S_OK;
  }
  return GetOtherTime(pTimeStart, pTimeEnd);
}

HRESULT CMemorySample::GetOtherTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if ((m_dwFlags & AM_SAMPLE_TIMEVALID) == 0) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_rtStart;
  if ((m_dwFlags & AM_SAMPLE_STOPVALID) == 0) {
    *pTimeEnd = m_rtStart + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_rtEnd;
  return S_OK;
}

STDMETHODIMP CMemorySample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // Both times given, the usual case: both flags set, whatever they were.
  if (pTimeStart != nullptr && pTimeEnd != nullptr) [[likely]] {
    m_rtStart = *pTimeStart;
    m_rtEnd = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    return S_OK;
  }
  return SetPartialTime(pTimeStart, pTimeEnd);
}

HRESULT CMemorySample::SetPartialTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  DWORD flags = m_dwFlags & ~static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  // No start: the sample has no times.
  if (pTimeStart != nullptr) {
    m_rtStart = *pTimeStart;
    flags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd != nullptr) {
      m_rtEnd = *pTimeEnd;
      flags |= AM_SAMPLE_STOPVALID;
    }
  }
  m_dwFlags = flags;
  return S_OK;
}

namespace {
HRESULT FlagResult(DWORD flags, DWORD flag) { return (flags & flag) != 0 ? S_OK : S_FALSE; }
void SetFlag(DWORD* flags, DWORD flag, BOOL on) {
  if (on) {
    *flags |= flag;
  } else {
    *flags &= ~flag;
  }
}
}  // namespace

STDMETHODIMP CMemorySample::IsSyncPoint() { return FlagResult(m_dwFlags, AM_SAMPLE_SPLICEPOINT); }
STDMETHODIMP CMemorySample::SetSyncPoint(BOOL bIsSyncPoint) {
  SetFlag(&m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
  return S_OK;
}
STDMETHODIMP CMemorySample::IsPreroll() { return FlagResult(m_dwFlags, AM_SAMPLE_PREROLL); }
STDMETHODIMP CMemorySample::SetPreroll(BOOL bIsPreroll) {
  SetFlag(&m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll);
  return S_OK;
}
STDMETHODIMP CMemorySample::IsDiscontinuity() { return FlagResult(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY); }
STDMETHODIMP CMemorySample::SetDiscontinuity(BOOL bDiscontinuity) {
  SetFlag(&m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
  return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMemorySample::SetActualDataLength(LONG lLen) {
  // m_cbBuffer is never negative, so one unsigned comparison also refuses a negative length.
  if (static_cast<ULONG>(lLen) > static_cast<ULONG>(m_cbBuffer)) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lLen;
  return S_OK;
}

STDMETHODIMP CMemorySample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  *ppMediaType = nullptr;
  if (m_pMediaType == nullptr) return S_FALSE;
  *ppMediaType = CopyMediaType(*m_pMediaType);
  return *ppMediaType == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CMemorySample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (pMediaType == nullptr) {
    FreeMediaType();
    m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
    return S_OK;
  }
  AM_MEDIA_TYPE* copy = CopyMediaType(*pMediaType);
  if (copy == nullptr) return E_OUTOFMEMORY;
  FreeMediaType();
  m_pMediaType = copy;
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

STDMETHODIMP CMemorySample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if ((m_dwFlags & kMediaTimeValid) == 0) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_llMediaStart;
  *pTimeEnd = m_llMediaEnd;
  return S_OK;
}

STDMETHODIMP CMemorySample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~kMediaTimeValid;
    return S_OK;
  }
  if (pTimeEnd == nullptr) return E_POINTER;
  m_llMediaStart = *pTimeStart;
  m_llMediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

}  // namespace quorvel::platform
