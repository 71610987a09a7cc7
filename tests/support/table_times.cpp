/*
 * Works out expected sample times from the seek table in a file's first frame. Read looks for a
 * VBRI header first, then a Xing one, and keeps the fields that SecondsAt needs to turn a byte
 * offset into seconds. SampleTimes calls SecondsAt for both ends of each sample and lays the
 * lengths end to end.
 */
#include "support/table_times.h"

#include <cstring>

namespace quorvel::test {
namespace {

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// The sample rate of a header word by its version (bits 20-19) and rate index (bits 11-10); 0 when
// reserved.
std::uint32_t RateOf(std::uint32_t word) {
  static constexpr std::uint32_t kMpeg1[3] = {44100, 48000, 32000};
  const std::uint32_t version = word >> 19 & 3, index = word >> 10 & 3;
  if (version == 1 || index == 3) return 0;
  const std::uint32_t rate = kMpeg1[index];
  return version == 3 ? rate : version == 2 ? rate / 2 : rate / 4;
}

}  // namespace

std::optional<TableTimes> TableTimes::Read(std::span<const std::uint8_t> file, std::size_t first_frame) {
  const std::span<const std::uint8_t> frame = file.subspan(first_frame);
  // Covers every fixed field below: the Xing table ends at 36 + 16 + 100 = 152 at the latest. The
  // VBRI table varies in length and has its own check.
  if (frame.size() < 200) return std::nullopt;
  const std::uint32_t word = BigEndian(frame, 0, 4);
  const std::uint32_t rate = RateOf(word);
  if (rate == 0) return std::nullopt;
  TableTimes t;
  if (std::memcmp(frame.data() + 36, "VBRI", 4) == 0) {
    const std::uint32_t frames = BigEndian(frame, 50, 4), n = BigEndian(frame, 54, 2);
    const std::uint32_t scale = BigEndian(frame, 56, 2), width = BigEndian(frame, 58, 2);
    t.m_entry_frames = BigEndian(frame, 60, 2);
    if (frame.size() < 62 + (n + 1) * width) return std::nullopt;
    for (std::uint32_t i = 0; i <= n; ++i) {
      t.m_entries.push_back(static_cast<std::int32_t>(BigEndian(frame, 62 + i * width, width) * scale));
    }
    const double samples = rate < 32000 ? 576 : 1152;
    t.m_duration = samples * frames / rate;
    t.m_segment_seconds = static_cast<double>(frames) * samples / rate / (n + 1);
    return t;
  }
  const std::uint32_t version = word >> 19 & 3, layer = word >> 17 & 3, mode = word >> 6 & 3;
  const std::size_t tag = version == 3 ? (mode == 3 ? 21 : 36) : (mode == 3 ? 13 : 21);
  // All three low flags must be set, because the fixed offsets below hold only when frame count,
  // byte count and TOC are all present.
  if (std::memcmp(frame.data() + tag, "Xing", 4) != 0 || (BigEndian(frame, tag + 4, 4) & 7) != 7) {
    return std::nullopt;
  }
  const double samples = layer == 3 ? 384 : (layer == 1 && version != 3) ? 576 : 1152;
  t.m_xing = true;
  t.m_duration = BigEndian(frame, tag + 8, 4) * samples / rate;
  t.m_bytes = BigEndian(frame, tag + 12, 4);
  std::memcpy(t.m_toc, frame.data() + tag + 16, 100);
  return t;
}

double TableTimes::SecondsAt(std::uint32_t x) const {
  if (m_xing) {
    const double v = static_cast<double>(x) * 256 / m_bytes;
    // Entry i + 1 is then at least v and entry i below it, so the division below never meets a
    // zero difference. With v = 128 between entries 49 = 120 and 50 = 136, c is 49.5.
    int i = 99;
    while (i >= 0 && !(v > m_toc[i])) --i;
    float c = 0;
    if (i == 99) {
      c = 99;
    } else if (i >= 0) {
      c = static_cast<float>(i + (v - m_toc[i]) / (m_toc[i + 1] - m_toc[i]));
    }
    return m_duration * (static_cast<double>(c) * static_cast<double>(0.01f));
  }
  std::uint32_t sum = 0;
  double end = 0;
  std::size_t i = 0;
  do {
    sum += static_cast<std::uint32_t>(m_entries[i]);
    ++i;
    end += m_segment_seconds;
  } while (sum <= x && i < m_entries.size());
  if (sum <= x) return m_duration;
  const double per = m_entry_frames;
  // The added term is half a frame, so the truncation rounds to nearest: 260 bytes before the end
  // of a 1000-byte, 10-frame entry give 3.1, so 3 frames.
  const auto frames = static_cast<long long>(per * (static_cast<double>(sum - x) / m_entries[i - 1] + 1 / (2 * per)));
  return end - (static_cast<double>(frames) / per) * m_segment_seconds;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TableTimes::SampleTimes(std::span<const long> sizes) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> times;
  std::uint32_t offset = 0;
  std::int64_t clock = 0;
  for (const long size : sizes) {
    const double start = SecondsAt(offset);
    offset += static_cast<std::uint32_t>(size);
    const double end = SecondsAt(offset);
    // Only the end is rounded to single precision, which can put it before the start; the length
    // is then clamped to 0.
    const double seconds = end > start ? static_cast<float>(end) - start : 0;
    const auto length = seconds > 0 ? static_cast<std::int64_t>(seconds * 1e7) : 0;
    times.emplace_back(clock, clock + length);
    clock += length;
  }
  return times;
}

}  // namespace quorvel::test
