/*
 * Deep-copies, frees and compares media types. The free functions do the work on plain records and
 * the class builds on them: its constructors set the defaults first, and copying and assigning go
 * through CopyFrom, which frees the old contents before CopyMediaType overwrites them. The methods
 * that replace the format block allocate the new one before dropping the current one, so a failed
 * allocation loses nothing. Format memory has to come from CoTaskMemAlloc, because it is released
 * with CoTaskMemFree.
 */
#include "baseclasses/media_type.h"

#include <cstring>

namespace {

void SetDefaults(AM_MEDIA_TYPE& mt) {
  std::memset(&mt, 0, sizeof(mt));
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = 1;
}

}  // namespace

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk != nullptr) {
    // The member is cleared before Release, so the record no longer points at an object that the
    // call may destroy.
    IUnknown* pUnk = mt.pUnk;
    mt.pUnk = nullptr;
    pUnk->Release();
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
  // Copying a record onto itself would overwrite its format pointer with a new block and lose the
  // old one.
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  // A length without a block, or a block without a length, becomes no format at all.
  if (pmtSource->cbFormat == 0 || pmtSource->pbFormat == nullptr) {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
    return S_OK;
  }
  pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
  if (pmtTarget->pbFormat == nullptr) {
    pmtTarget->cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  // A failed copy may already hold a reference on pUnk, which DeleteMediaType releases along with
  // the record.
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    DeleteMediaType(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { SetDefaults(*this); }

CMediaType::CMediaType(const GUID* ptype) : CMediaType() { majortype = *ptype; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType() {
  const HRESULT hr = CopyFrom(rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::CopyFrom(const AM_MEDIA_TYPE& rt) {
  // Without this test, self-assignment would free the block before copying from it.
  if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  FreeMediaType(*this);
  return CopyMediaType(this, &rt);
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  CopyFrom(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  CopyFrom(rt);
  return *this;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return CopyFrom(rt); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) { return CopyFrom(rt); }

// Sample size, the two flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& rt) const {
  if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
      !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat) {
    return false;
  }
  return cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
    return;
  }
  bFixedSizeSamples = TRUE;
  lSampleSize = sz;
}

// lSampleSize keeps its old value, but GetSampleSize answers 0 while the flag is off.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  BYTE* pNew = nullptr;
  if (length != 0) {
    pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) return FALSE;
    // Copying before the old block is freed lets pFormat point into the current format.
    std::memcpy(pNew, pFormat, length);
  }
  ResetFormatBuffer();
  pbFormat = pNew;
  cbFormat = length;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  // cbFormat is the only record of capacity: after a 100-byte block is reused for 40 bytes, a
  // request for 80 allocates afresh.
  if (pbFormat != nullptr && cbFormat >= length) {
    cbFormat = length;
    return pbFormat;
  }
  auto* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pNew == nullptr) return nullptr;
  ResetFormatBuffer();
  pbFormat = pNew;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  auto* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pNew == nullptr) return nullptr;
  // Growing from 40 to 100 bytes copies 40 and leaves the other 60 uninitialized; shrinking to 20
  // copies 20.
  if (pbFormat != nullptr) std::memcpy(pNew, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = pNew;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  SetDefaults(*this);
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype)) {
    return FALSE;
  }
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
    return FALSE;
  }
  // A null format type in ppartial leaves the block out of the test too. Lengths are compared
  // first, so memcmp stays within both blocks.
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

// A null subtype alone doesn't make the type partial.
BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}
