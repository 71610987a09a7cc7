#include "mpeg/frame_header.h"

#include <array>
#include <utility>

namespace quorvel::mpeg {
namespace {

constexpr DWORD kSampleRateReserved = 0;

// Sample rates in Hz by version code (MPEG-2.5, reserved, MPEG-2, MPEG-1) and sample-rate index
// (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3, and the MPEG-2.5 halving of the latter).
constexpr std::array<std::array<DWORD, 4>, 4> kSampleRates = {{
    {11025, 12000, 8000, kSampleRateReserved},
    {kSampleRateReserved, kSampleRateReserved, kSampleRateReserved, kSampleRateReserved},
    {22050, 24000, 16000, kSampleRateReserved},
    {44100, 48000, 32000, kSampleRateReserved},
}};

// Bitrates in kbit/s for indices 0 to 15; 0 marks free format (index 0) and the forbidden index 15.
using BitrateRow = std::array<WORD, 16>;
// ISO/IEC 11172-3 2.4.2.3, Layers I, II, III.
constexpr BitrateRow kMpeg1Layer1 = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr BitrateRow kMpeg1Layer2 = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr BitrateRow kMpeg1Layer3 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// ISO/IEC 13818-3 2.4.2.3 (lower sampling frequencies), Layer I and the row Layers II and III share;
// MPEG-2.5 uses the same rows.
constexpr BitrateRow kMpeg2Layer1 = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr BitrateRow kMpeg2Layer23 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

const BitrateRow* BitrateRowFor(WORD wVersion, WORD wLayer) {
  if (wVersion == kVersionReserved || wLayer == kLayerReserved) return nullptr;
  if (wVersion == kVersionMpeg1) {
    return wLayer == kLayer1 ? &kMpeg1Layer1 : wLayer == kLayer2 ? &kMpeg1Layer2 : &kMpeg1Layer3;
  }
  return wLayer == kLayer1 ? &kMpeg2Layer1 : &kMpeg2Layer23;
}

}  // namespace

std::optional<DWORD> SampleRateOf(DWORD dwHeader) {
  const DWORD rate = kSampleRates[VersionCode(dwHeader)][SampleRateIndex(dwHeader)];
  if (rate == kSampleRateReserved) return std::nullopt;
  return rate;
}

std::optional<DWORD> BitrateOf(DWORD dwHeader) {
  const BitrateRow* row = BitrateRowFor(VersionCode(dwHeader), LayerCode(dwHeader));
  const DWORD index = BitrateIndex(dwHeader);
  if (row == nullptr || index == kBitrateIndexFree || index == kBitrateIndexBad) return std::nullopt;
  return static_cast<DWORD>((*row)[index]) * 1000u;
}

WORD ChannelsOf(DWORD dwHeader) { return ChannelModeCode(dwHeader) == kChannelModeSingle ? 1 : 2; }

WORD PaddingSizeOf(DWORD dwHeader) {
  if (!HasPadding(dwHeader)) return 0;
  return LayerCode(dwHeader) == kLayer1 ? 4 : 1;
}

std::optional<WORD> SamplesPerFrameFor(WORD wVersion, WORD wLayer) {
  if (wVersion == kVersionReserved || wLayer == kLayerReserved || wVersion > 3 || wLayer > 3) {
    return std::nullopt;
  }
  if (wLayer == kLayer1) return static_cast<WORD>(384);
  if (wLayer == kLayer2) return static_cast<WORD>(1152);
  return static_cast<WORD>(wVersion == kVersionMpeg1 ? 1152 : 576);
}

std::optional<WORD> SamplesPerFrameOf(DWORD dwHeader) {
  return SamplesPerFrameFor(VersionCode(dwHeader), LayerCode(dwHeader));
}

std::optional<WORD> FrameLengthOf(DWORD dwHeader) {
  const std::optional<DWORD> bitrate = BitrateOf(dwHeader);
  if (!bitrate) return std::nullopt;
  const std::optional<DWORD> rate = SampleRateOf(dwHeader);
  if (!rate) return std::nullopt;
  const DWORD padding = PaddingSizeOf(dwHeader);
  const std::optional<WORD> samples = SamplesPerFrameOf(dwHeader);
  if (!samples) return std::nullopt;
  // Layer I counts 4-byte slots, the other layers bytes; every division truncates.
  const DWORD length = LayerCode(dwHeader) == kLayer1 ? 4u * (12u * *bitrate / *rate) + padding
                                                      : (*samples / 8u) * *bitrate / *rate + padding;
  return static_cast<WORD>(length);
}

void SwapBytes(BYTE* pData, std::size_t length) {
  if (pData == nullptr || length == 0) return;
  for (std::size_t i = 0, j = length - 1; i < j; ++i, --j) std::swap(pData[i], pData[j]);
}

}  // namespace quorvel::mpeg
