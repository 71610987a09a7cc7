/*
 * Turns a RATE:CHANNELS:BITS text into a WAVEFORMATEX and points an audio media type at it; the
 * format is written only after every check has passed, so a refused text leaves it untouched.
 */
#include "pcm_spec.h"

namespace quorvel::cli {

namespace {

bool ParseUnsigned(const std::string& text, ULONGLONG uMax, ULONGLONG* pValue) {
  // Ten digits are enough for 4294967295, the largest uMax passed below, and keep v far from
  // overflow; leading zeros count toward the ten.
  if (text.empty() || text.size() > 10) return false;
  ULONGLONG v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<ULONGLONG>(c - '0');
  }
  if (v == 0 || v > uMax) return false;
  *pValue = v;
  return true;
}

}  // namespace

bool ParsePcmSpec(const std::string& spec, PcmFormat* pFormat) {
  const size_t i1 = spec.find(':');
  const size_t i2 = i1 == std::string::npos ? std::string::npos : spec.find(':', i1 + 1);
  if (i2 == std::string::npos || spec.find(':', i2 + 1) != std::string::npos) return false;
  ULONGLONG uRate = 0, uChannels = 0, uBits = 0;
  if (!ParseUnsigned(spec.substr(0, i1), 0xFFFFFFFFull, &uRate) ||
      !ParseUnsigned(spec.substr(i1 + 1, i2 - i1 - 1), 0xFFFFull, &uChannels) ||
      !ParseUnsigned(spec.substr(i2 + 1), 32, &uBits)) {
    return false;
  }
  if (uBits != 8 && uBits != 16 && uBits != 24 && uBits != 32) return false;
  const ULONGLONG uBlockAlign = uChannels * uBits / 8;
  const ULONGLONG uAvg = uRate * uBlockAlign;
  // WAVEFORMATEX holds the block size in 16 bits and the byte rate in 32, so larger results would
  // be cut by the casts below: 44100:2:16 gives 4 and 176400, but 65535 channels of 32 bits give
  // 262140 and are refused.
  if (uBlockAlign > 0xFFFF || uAvg > 0xFFFFFFFFull) return false;
  WAVEFORMATEX& w = pFormat->wfx;
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(uChannels);
  w.nSamplesPerSec = static_cast<DWORD>(uRate);
  w.nAvgBytesPerSec = static_cast<DWORD>(uAvg);
  w.nBlockAlign = static_cast<WORD>(uBlockAlign);
  w.wBitsPerSample = static_cast<WORD>(uBits);
  w.cbSize = 0;
  return true;
}

AM_MEDIA_TYPE PcmMediaType(PcmFormat* pFormat) {
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = pFormat->wfx.nBlockAlign;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = reinterpret_cast<BYTE*>(&pFormat->wfx);
  return mt;
}

}  // namespace quorvel::cli
