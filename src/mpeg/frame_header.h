// The four-byte MPEG audio frame header held as a word, the first file byte most significant, and its
// decoders as plain value functions. The reader's decoders (GetBitrate, GetSampleRate and the rest, with
// their bool result and untouched outputs on failure) are thin calls of these on its own word; the
// stream search calls them on candidate words without touching the reader.
//
// Bit layout: sync 31-21, version 20-19, layer 18-17, protection 16, bitrate index 15-12, sample-rate
// index 11-10, padding 9, private 8, channel mode 7-6, the rest not examined.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/windows_api.h"

namespace quorvel::mpeg {

constexpr DWORD kFrameSyncMask = 0xFFE00000u;

// Two-bit codes as they stand in the word; they are also what the Xing table object is configured with.
constexpr WORD kVersionMpeg25 = 0;
constexpr WORD kVersionReserved = 1;
constexpr WORD kVersionMpeg2 = 2;
constexpr WORD kVersionMpeg1 = 3;
constexpr WORD kLayerReserved = 0;
constexpr WORD kLayer3 = 1;
constexpr WORD kLayer2 = 2;
constexpr WORD kLayer1 = 3;
constexpr WORD kChannelModeSingle = 3;
constexpr DWORD kBitrateIndexFree = 0;
constexpr DWORD kBitrateIndexBad = 15;
constexpr DWORD kSampleRateIndexReserved = 3;

constexpr WORD VersionCode(DWORD dwHeader) { return static_cast<WORD>((dwHeader >> 19) & 3u); }
constexpr WORD LayerCode(DWORD dwHeader) { return static_cast<WORD>((dwHeader >> 17) & 3u); }
constexpr DWORD BitrateIndex(DWORD dwHeader) { return (dwHeader >> 12) & 0xFu; }
constexpr DWORD SampleRateIndex(DWORD dwHeader) { return (dwHeader >> 10) & 3u; }
constexpr bool HasPadding(DWORD dwHeader) { return ((dwHeader >> 9) & 1u) != 0; }
constexpr WORD ChannelModeCode(DWORD dwHeader) { return static_cast<WORD>((dwHeader >> 6) & 3u); }

constexpr bool HasSyncWord(DWORD dwHeader) { return (dwHeader & kFrameSyncMask) == kFrameSyncMask; }

// Every validity rule in one place, in this order: sync, version, layer, sample-rate index, bitrate index.
// Nothing else is examined; no combination of bitrate and channel mode is refused.
constexpr bool IsValidHeader(DWORD dwHeader) {
  return HasSyncWord(dwHeader) && VersionCode(dwHeader) != kVersionReserved &&
         LayerCode(dwHeader) != kLayerReserved && SampleRateIndex(dwHeader) != kSampleRateIndexReserved &&
         BitrateIndex(dwHeader) != kBitrateIndexFree && BitrateIndex(dwHeader) != kBitrateIndexBad;
}

std::optional<DWORD> SampleRateOf(DWORD dwHeader);      // Hz
std::optional<DWORD> BitrateOf(DWORD dwHeader);         // bits per second
WORD ChannelsOf(DWORD dwHeader);                        // 1 for single channel, else 2
WORD PaddingSizeOf(DWORD dwHeader);                     // bytes: 4 for Layer I, 1 otherwise, 0 unpadded
std::optional<WORD> SamplesPerFrameOf(DWORD dwHeader);  // samples per channel
std::optional<WORD> FrameLengthOf(DWORD dwHeader);      // bytes, header and padding included

// Samples per frame by version and layer code, shared with the Xing table object. Empty for the reserved
// version and the reserved layer.
std::optional<WORD> SamplesPerFrameFor(WORD wVersion, WORD wLayer);

// Reverses `length` bytes in place; null or 0 changes nothing.
void SwapBytes(BYTE* pData, std::size_t length);

// The header word of the four bytes at `pBytes` (the first byte most significant).
inline DWORD HeaderWordAt(const BYTE* pBytes) {
  return (static_cast<DWORD>(pBytes[0]) << 24) | (static_cast<DWORD>(pBytes[1]) << 16) |
         (static_cast<DWORD>(pBytes[2]) << 8) | static_cast<DWORD>(pBytes[3]);
}

}  // namespace quorvel::mpeg
