/*
 * Copies, frees and recognises AM_MEDIA_TYPE records. CopyMediaTypeTo and FreeMediaTypeContents
 * handle what a record owns, and the other pair adds or frees the record around them. After a
 * failed copy the contents must still be freed, as CreateMediaTypeCopy does.
 */
#include "host/media_types.h"

#include <cstring>
#include <new>

namespace quorvel::host {

namespace {
constexpr WORD kTagMpeg1 = 0x0050;
constexpr WORD kTagMpegLayer3 = 0x0055;
}  // namespace

GUID WaveFormatSubtype(WORD wFormatTag) {
  // The tag becomes the first field: 0x0055 gives {00000055-0000-0010-8000-00AA00389B71}.
  return GUID{wFormatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

HRESULT CopyMediaTypeTo(AM_MEDIA_TYPE* pDst, const AM_MEDIA_TYPE* pSrc) {
  *pDst = *pSrc;
  // The assignment copied only the pointer, so the copy needs a reference of its own.
  if (pDst->pUnk != nullptr) pDst->pUnk->AddRef();
  // A size without a block, or a block without a size, becomes neither in the copy.
  if (pSrc->cbFormat == 0 || pSrc->pbFormat == nullptr) {
    pDst->cbFormat = 0;
    pDst->pbFormat = nullptr;
    return S_OK;
  }
  pDst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pSrc->cbFormat));
  if (pDst->pbFormat == nullptr) {
    // The size must not outlive the block. The reference on pUnk stays with *pDst.
    pDst->cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  std::memcpy(pDst->pbFormat, pSrc->pbFormat, pSrc->cbFormat);
  return S_OK;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE* pmt) {
  if (pmt->pbFormat != nullptr) CoTaskMemFree(pmt->pbFormat);
  // Clearing the fields makes a second call harmless.
  pmt->pbFormat = nullptr;
  pmt->cbFormat = 0;
  if (pmt->pUnk != nullptr) pmt->pUnk->Release();
  pmt->pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* pSrc) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaTypeTo(pmt, pSrc))) {
    FreeMediaTypeContents(pmt);
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

void DeleteMediaTypeCopy(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaTypeContents(pmt);
  CoTaskMemFree(pmt);
}

bool IsAcceptedAudioType(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return false;
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio)) return false;
  if (!IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx)) return false;
  return IsEqualGUID(pmt->subtype, WaveFormatSubtype(kTagMpegLayer3)) ||
         IsEqualGUID(pmt->subtype, WaveFormatSubtype(kTagMpeg1)) ||
         IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM);
}

}  // namespace quorvel::host
