// `--pcm RATE:CHANNELS:BITS`: the PCM format the host hands to Load.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

struct PcmFormat {
  WAVEFORMATEX wfx = {};
};

// RATE 1..4294967295 Hz, CHANNELS 1..65535, BITS 8, 16, 24 or 32; false for anything else.
bool ParsePcmSpec(const std::string& spec, PcmFormat* pFormat);

// An audio/PCM/FORMAT_WaveFormatEx type whose format block is pFormat's (not copied: keep it alive).
AM_MEDIA_TYPE PcmMediaType(PcmFormat* pFormat);

}  // namespace quorvel::cli
