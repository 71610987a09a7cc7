/*
 * Checks a sink's recording byte for byte against the source file. Id3TagEnd finds where the audio
 * starts, CbrSeekPosition builds on that offset for a seek, and either result can serve as the
 * `position` the two Expect functions compare from. A failed ASSERT in them leaves only the
 * helper, so the calling test goes on.
 */
#include "windows/stream_expect.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel::wintest {

std::size_t Id3TagEnd(std::span<const std::uint8_t> file) {
  if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return 0;
  // Each size byte carries seven bits: 0, 0, 2, 1 is 2 * 128 + 1 = 257, so without a footer the
  // tag ends at 267.
  std::size_t size = (std::size_t{file[6]} << 21) | (std::size_t{file[7]} << 14) | (std::size_t{file[8]} << 7) |
                     std::size_t{file[9]};
  const bool footer = (file[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::size_t CbrSeekPosition(std::size_t file_size, std::size_t first_frame, std::uint32_t bitrate, std::uint32_t ms) {
  const std::uint64_t data = file_size - first_frame;
  const std::uint64_t seconds = data / (bitrate / 8);
  // Part seconds of `ms` are dropped, and multiplying first keeps the true bytes per second: 40500
  // data bytes at 128000 bit/s count as 2 seconds, so 1999 ms lands 20250 bytes in. The data must
  // last at least one whole second, as `seconds` divides.
  return first_frame + static_cast<std::size_t>(std::uint64_t{ms / 1000} * data / seconds);
}

std::vector<std::uint8_t> BytesFrom(const CaptureRecord& record, std::size_t first_sample) {
  if (first_sample >= record.samples.size()) return {};
  return {record.bytes.begin() + static_cast<std::ptrdiff_t>(record.samples[first_sample].offset),
          record.bytes.end()};
}

void ExpectPrefix(const CaptureRecord& record, std::span<const std::uint8_t> file, std::size_t position,
                  std::size_t count) {
  ASSERT_LE(count, record.samples.size());
  // The offset of sample `count` equals the bytes before it; with every sample counted there is no
  // such entry, so the total is used.
  const std::size_t length = count == record.samples.size() ? record.bytes.size() : record.samples[count].offset;
  ASSERT_LE(position + length, file.size());
  EXPECT_EQ(std::memcmp(record.bytes.data(), file.data() + position, length), 0)
      << "the first " << count << " samples are not the file's bytes from offset " << position;
}

void ExpectCbrPeriod(const CaptureRecord& record, std::size_t first_sample, std::span<const std::uint8_t> file,
                     std::size_t position, std::uint32_t bytes_per_second) {
  ASSERT_LT(first_sample, record.samples.size());
  ASSERT_LE(position, file.size());
  const std::vector<std::uint8_t> expected(file.begin() + static_cast<std::ptrdiff_t>(position), file.end());
  const std::vector<std::uint8_t> got = BytesFrom(record, first_sample);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the delivered bytes differ from the file's bytes from offset " << position;

  // Sample times count from 0 in each period, even after a seek into the file.
  REFERENCE_TIME clock = 0;
  for (std::size_t i = first_sample; i < record.samples.size(); ++i) {
    const ReceivedSample& s = record.samples[i];
    SCOPED_TRACE("sample " + std::to_string(i - first_sample));
    ASSERT_TRUE(s.has_time);
    // In 100 ns units, fraction cut off: 8192 bytes at 16000 per second last 5120000.
    const auto duration =
        static_cast<REFERENCE_TIME>(static_cast<double>(s.length) / bytes_per_second * 10000000.0);
    EXPECT_EQ(s.start, clock);
    EXPECT_EQ(s.end, clock + duration);
    EXPECT_EQ(s.discontinuity, i == first_sample);
    clock = s.end;
  }
  EXPECT_EQ(record.samples.back().length, 0u) << "the read at the end of the file delivers an empty sample";
}

}  // namespace quorvel::wintest
