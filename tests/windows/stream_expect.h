// Checks on what a sink of ours received, derived from the streaming rules: stamps from 0 with the
// discontinuity mark after a start, each sample's end the next one's start, the file's bytes in order.
#pragma once

#include "windows/capture_sink.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel::wintest {

// Offset of the first byte after a leading ID3v2 tag (0 without one).
std::size_t Id3TagEnd(std::span<const std::uint8_t> file);

// Where a constant-bitrate stream is positioned for a start of `ms` milliseconds: the byte that the
// reader's rule gives from the file size, the first frame and the bitrate.
std::size_t CbrSeekPosition(std::size_t file_size, std::size_t first_frame, std::uint32_t bitrate, std::uint32_t ms);

// The samples from `first_sample` on are one pushing period of a constant-bitrate stream of
// `bytes_per_second`: together they are the file's bytes from `position` to its end; their times run from
// 0 without a gap, each sample lasting its bytes' playing time; only the first carries the
// discontinuity mark; the last is the empty sample of the read that met the end of the file.
void ExpectCbrPeriod(const CaptureRecord& record, std::size_t first_sample, std::span<const std::uint8_t> file,
                     std::size_t position, std::uint32_t bytes_per_second);

// The first `count` samples hold the file's bytes from `position` on, in order.
void ExpectPrefix(const CaptureRecord& record, std::span<const std::uint8_t> file, std::size_t position,
                  std::size_t count);

// The bytes of the samples from `first_sample` on, in order.
std::vector<std::uint8_t> BytesFrom(const CaptureRecord& record, std::size_t first_sample);

}  // namespace quorvel::wintest
