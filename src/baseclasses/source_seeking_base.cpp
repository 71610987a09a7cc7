#include "baseclasses/source_seeking_base.h"

#include "baseclasses/reference_time.h"

namespace {

constexpr REFERENCE_TIME kUnbounded = 0x3FFFFFFFFFFFFFFF;
constexpr DWORD kPositioningMask = 0x3;      // AM_SEEKING_PositioningBitsMask
constexpr DWORD kAbsolute = 0x1;             // AM_SEEKING_AbsolutePositioning
constexpr DWORD kRelative = 0x2;             // AM_SEEKING_RelativePositioning
constexpr DWORD kIncremental = 0x3;          // AM_SEEKING_IncrementalPositioning
constexpr DWORD kReturnTime = 0x8;           // AM_SEEKING_ReturnTime
// AM_SEEKING_CanSeekAbsolute | CanSeekForwards | CanSeekBackwards | CanGetStopPos | CanGetDuration.
constexpr DWORD kCapabilities = 0x37;

bool IsMediaTime(const GUID* pFormat) { return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME); }

}  // namespace

// Duration and stop begin as unbounded, for the derived class or a caller to narrow. pLock is
// borrowed, not owned, and has to outlive the calls that lock it.
CSourceSeeking::CSourceSeeking(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT*, CCritSec* pLock)
    : CUnknown(pName, pUnk),
      m_rtDuration(kUnbounded),
      m_rtStart(0),
      m_rtStop(kUnbounded),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(kCapabilities),
      m_pLock(pLock) {}

CSourceSeeking::~CSourceSeeking() = default;

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

// With the default capabilities, a request for 0x09 leaves 0x01 and answers S_FALSE: 0x08, getting
// the current position, isn't offered, in line with GetCurrentPosition.
STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  const DWORD requested = *pCapabilities;
  *pCapabilities = requested & m_dwSeekingCaps;
  return *pCapabilities == requested ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

// Nothing is stored, since media time is the only format accepted.
STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                               LONGLONG Source, const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  // A null format means the current one, which here is media time, so every accepted pair converts
  // by plain copy.
  if ((pTargetFormat != nullptr && !IsMediaTime(pTargetFormat)) ||
      (pSourceFormat != nullptr && !IsMediaTime(pSourceFormat))) {
    return E_INVALIDARG;
  }
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags) {
  const DWORD stopBits = dwStopFlags & kPositioningMask;
  const DWORD startBits = dwCurrentFlags & kPositioningMask;
  if (dwStopFlags != 0) {
    if ((dwStopFlags & ~kPositioningMask) != 0) return E_INVALIDARG;
    if (pStop == nullptr) return E_POINTER;
  }
  if (dwCurrentFlags != 0) {
    if (pCurrent == nullptr) return E_POINTER;
    // "No positioning" asks only for the current time back: that is how a graph moves the stop alone.
    // Any other flag without a start is refused.
    if (startBits == 0 && dwCurrentFlags != kReturnTime) return E_INVALIDARG;
    if (startBits == kIncremental) return E_INVALIDARG;
  }
  const bool bStart = startBits != 0;
  const bool bStop = stopBits != 0;
  {
    CAutoLock lock(m_pLock);
    if (startBits == kAbsolute) {
      m_rtStart = *pCurrent;
    } else if (startBits == kRelative) {
      m_rtStart = AddReferenceTimes(m_rtStart, *pCurrent);
    }
    // A stream has nothing before its beginning: a start before it counts as 0 for the segment, the
    // position and an incremental stop alike.
    if (m_rtStart < 0) m_rtStart = 0;
    if (stopBits == kAbsolute) {
      m_rtStop = *pStop;
    } else if (stopBits == kIncremental) {
      m_rtStop = AddReferenceTimes(m_rtStart, *pStop);
    } else if (stopBits == kRelative) {
      m_rtStop = AddReferenceTimes(m_rtStop, *pStop);
    }
    if ((dwCurrentFlags & kReturnTime) != 0) *pCurrent = m_rtStart;
  }
  HRESULT hr = S_OK;
  if (bStop) hr = ChangeStop();
  if (bStart) hr = ChangeStart();
  return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  if (pCurrent != nullptr) *pCurrent = m_rtStart;
  if (pStop != nullptr) *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) {
    CAutoLock lock(m_pLock);
    *pLatest = m_rtDuration;
  }
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
  {
    // The inner block releases the lock before ChangeRate runs, and the hook can read the new rate
    // from m_dRateSeeking.
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}
