// Measures on 16-bit interleaved PCM, to tell whether a decoder's output is the audio of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::wintest {

std::vector<std::int16_t> AsSamples(std::span<const std::uint8_t> bytes);

// Frequency of the first channel over its middle half, from the rising zero crossings.
double DominantFrequency(std::span<const std::int16_t> pcm, int channels, int rate);

// The highest normalised correlation of the first channel between a stretch from the middle of
// `reference` and `pcm` shifted by up to `max_lag` frames either way (1.0: the same waveform).
double BestCorrelation(std::span<const std::int16_t> pcm, std::span<const std::int16_t> reference, int channels,
                       int max_lag);

// Root mean square of the first channel over the middle half.
double MiddleRms(std::span<const std::int16_t> pcm, int channels);

}  // namespace quorvel::wintest
