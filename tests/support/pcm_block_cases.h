// PCM formats whose block is no power of two (and one that is, as before), played by the native host
// graph's suite and by the Windows graph's suite alike.
#pragma once

#include "platform/windows_api.h"

namespace quorvel::test {

struct PcmBlockCase {
  const char* name;
  WORD channels, bitsPerSample;
  DWORD rate;

  WORD Block() const { return static_cast<WORD>(channels * bitsPerSample / 8); }
  WAVEFORMATEX Format() const {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bitsPerSample;
    format.nBlockAlign = Block();
    format.nAvgBytesPerSec = rate * Block();
    return format;
  }
};

inline constexpr PcmBlockCase kPcmBlockCases[] = {
    {"24-bit stereo", 2, 24, 44100},
    {"24-bit mono at 22050 Hz (a quarter second is no whole block)", 1, 24, 22050},
    {"6 channels of 16 bits", 6, 16, 48000},
    {"6 channels of 24 bits", 6, 24, 44100},
    {"16-bit stereo, a power of two as before", 2, 16, 44100},
};

}  // namespace quorvel::test
