// The sample times of a VBRI or Xing stream worked out from the tables' documented rules, in plain loops
// over the file's own bytes: no product code, no memo, no hint. A suite plays the file through the filter
// and compares every sample with these.
//
// The rules, as documented for the headers and the reader:
// - Xing: v = x * 256 / bytes; the highest entry i (from 99 down) with v above it; c = 0 when there is
//   none, 99 for i = 99, else i + (v - toc[i]) / (toc[i + 1] - toc[i]) rounded to single precision;
//   the time is duration * (c * 0.01f).
// - VBRI: walk the entries from 0, adding each entry to a byte sum and one segment length
//   (frames * S / rate / (n + 1)) to a time, while the sum has not passed x; the time steps back from the
//   segment's end by the frames between x and that end, rounded to the nearest frame. At or past the
//   sum of all entries the time is the duration.
// - A sample of n bytes that ends at offset x lasts f32(T(x)) - T(x - n) seconds, truncated to 100 ns
//   units; it lasts 0 where both ends lie at the same time or where the rounding would end it before
//   it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::test {

class TableTimes {
 public:
  // The table in the first frame at `first_frame` of the file, or nothing when there is none this code
  // reads (a Xing header must carry its frame count, byte count and TOC).
  static std::optional<TableTimes> Read(std::span<const std::uint8_t> file, std::size_t first_frame);

  double SecondsAt(std::uint32_t offset) const;  // T(x), offsets from the first frame
  // The start and end, in 100 ns units, of samples of the given sizes read from the first frame on.
  std::vector<std::pair<std::int64_t, std::int64_t>> SampleTimes(std::span<const long> sizes) const;

 private:
  bool m_xing = false;
  double m_duration = 0;
  // Xing
  double m_bytes = 0;
  std::uint8_t m_toc[100] = {};
  // VBRI
  std::vector<std::int32_t> m_entries;
  std::uint32_t m_entry_frames = 0;
  double m_segment_seconds = 0;
};

}  // namespace quorvel::test
