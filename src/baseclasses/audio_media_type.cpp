/*
 * Translates a wave format block into an audio media type. The allocation, the one step that can
 * fail after the pointer checks, comes before the first write to pmt.
 */
#include "baseclasses/audio_media_type.h"

#include <cstring>

namespace {

// WAVE_FORMAT_EXTENSIBLE blocks carry their subtype as the GUID behind the 18-byte WAVEFORMATEX and
// six bytes of samples/channel mask.
constexpr WORD kWaveFormatExtensible = 0xFFFE;
constexpr ULONG kSubFormatOffset = 24;
// 2 bytes of samples, 4 of channel mask and 16 of GUID; with a smaller cbSize the block has no
// whole GUID to read.
constexpr WORD kExtensibleExtraBytes = 22;

GUID SubtypeOfTag(WORD wFormatTag) {
  // The FOURCC form: {0000xxxx-0000-0010-8000-00AA00389B71}.
  return GUID{wFormatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace

HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
  if (pwfx == nullptr || pmt == nullptr) return E_POINTER;

  BYTE* pCopy = nullptr;
  ULONG cbCopy = 0;
  if (bSetFormat) {
    // A non-PCM block with cbSize 12 takes 18 + 12 = 30 bytes, while PCM takes 18 whatever its
    // cbSize holds.
    cbCopy = pwfx->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX)
                                                 : sizeof(WAVEFORMATEX) + pwfx->cbSize;
    pCopy = static_cast<BYTE*>(CoTaskMemAlloc(cbCopy));
    if (pCopy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(pCopy, pwfx, cbCopy);
    if (pwfx->wFormatTag == WAVE_FORMAT_PCM) {
      // Plain PCM has no extra bytes, whatever the caller's cbSize said.
      reinterpret_cast<WAVEFORMATEX*>(pCopy)->cbSize = 0;
    }
  }

  pmt->majortype = MEDIATYPE_Audio;
  if (pwfx->wFormatTag == kWaveFormatExtensible && pwfx->cbSize >= kExtensibleExtraBytes) {
    std::memcpy(&pmt->subtype, reinterpret_cast<const BYTE*>(pwfx) + kSubFormatOffset, sizeof(GUID));
  } else {
    // Also reached by an extensible tag whose cbSize is under 22, which then gets the FOURCC form
    // of 0xFFFE.
    pmt->subtype = SubtypeOfTag(pwfx->wFormatTag);
  }
  pmt->formattype = FORMAT_WaveFormatEx;
  pmt->bFixedSizeSamples = TRUE;
  pmt->bTemporalCompression = FALSE;
  pmt->lSampleSize = pwfx->nBlockAlign;
  if (pmt->pUnk != nullptr) {
    IUnknown* pUnk = pmt->pUnk;
    pmt->pUnk = nullptr;
    pUnk->Release();
  }
  if (bSetFormat) {
    // Freed only now, since pwfx may point into this very block and was read until a few lines
    // above.
    if (pmt->pbFormat != nullptr) CoTaskMemFree(pmt->pbFormat);
    pmt->pbFormat = pCopy;
    pmt->cbFormat = cbCopy;
  }
  return S_OK;
}
