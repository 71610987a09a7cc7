/*
 * Turns decoder output into 16-bit samples and measures its pitch, its likeness to a reference and
 * its loudness. Each measure reads only channel 0, by stepping `channels` values per frame, and
 * stays clear of the reference's or signal's ends. Input with nothing to measure gives 0.0, or
 * -1.0 from the correlation.
 */
#include "windows/pcm_compare.h"

#include <cmath>
#include <cstring>

namespace quorvel::wintest {

std::vector<std::int16_t> AsSamples(std::span<const std::uint8_t> bytes) {
  // An odd last byte is dropped.
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

double DominantFrequency(std::span<const std::int16_t> pcm, int channels, int rate) {
  const std::size_t frames = pcm.size() / channels;
  const std::size_t from = frames / 4, to = frames * 3 / 4;
  std::size_t first = 0, last = 0, rises = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (pcm[(i - 1) * channels] < 0 && pcm[i * channels] >= 0) {
      if (rises == 0) first = i;
      last = i;
      ++rises;
    }
  }
  if (rises < 2) return 0.0;
  // N rising crossings enclose N - 1 periods: 11 crossings over 1000 frames at 44100 Hz give 10 *
  // 44100 / 1000 = 441 Hz.
  return static_cast<double>(rises - 1) * rate / static_cast<double>(last - first);
}

double BestCorrelation(std::span<const std::int16_t> pcm, std::span<const std::int16_t> reference, int channels,
                       int max_lag) {
  const long ref_frames = static_cast<long>(reference.size() / channels);
  const long frames = static_cast<long>(pcm.size() / channels);
  const long length = ref_frames / 8;
  // The stretch is an eighth of the reference, centred: 8000 frames give 1000 from frame 3500.
  const long begin = ref_frames / 2 - length / 2;
  double best = -1.0;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    // A lag that would read outside `pcm` is skipped; if all are, -1.0 is returned.
    if (begin + lag < 0 || begin + lag + length > frames) continue;
    double xy = 0, xx = 0, yy = 0;
    for (long i = 0; i < length; ++i) {
      const double x = reference[(begin + i) * channels];
      const double y = pcm[(begin + lag + i) * channels];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

double MiddleRms(std::span<const std::int16_t> pcm, int channels) {
  const std::size_t frames = pcm.size() / channels;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = frames / 4; i < frames * 3 / 4; ++i, ++n) sum += double(pcm[i * channels]) * pcm[i * channels];
  return n ? std::sqrt(sum / n) : 0.0;
}

}  // namespace quorvel::wintest
