/*
 * Writes each kind of test stream to disk on first request and remembers its path and size in a
 * static slot, whose destructor deletes the file at process exit. Both public functions go through
 * the same slot. Nothing here locks, so first calls for one kind must not overlap.
 */
#include "bench_media.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvel::bench {
namespace {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, unpadded: 417 bytes a frame.
constexpr std::uint8_t kHeader[4] = {0xFF, 0xFB, 0x90, 0x64};
// 144 * 128000 / 44100 = 417.96, cut to 417 because the frame is unpadded.
constexpr std::size_t kFrameBytes = 417;
// Keep this a multiple of 1000: Write emits whole blocks of 1000 frames.
constexpr std::size_t kFrames = 480000;  // about 200 MB
// 4 header bytes plus 32 bytes of side information.
constexpr std::size_t kXingTagOffset = 36;  // MPEG-1, not mono

void PutBigEndian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

struct Made {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  ~Made() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

Made& Slot(StreamKind kind) {
  static Made made[2];
  return made[kind == StreamKind::Cbr ? 0 : 1];
}

void Write(StreamKind kind, Made* made) {
  // The process id keeps concurrent runs apart. A set path marks the slot as used, even if the
  // open below fails.
  made->path = std::filesystem::temp_directory_path() /
               ("quorvel-bench-stream-" + std::to_string(::getpid()) +
                (kind == StreamKind::Cbr ? "-cbr.mp3" : "-xing.mp3"));
  std::vector<std::uint8_t> frame(kFrameBytes, 0);
  std::copy(kHeader, kHeader + 4, frame.begin());
  std::FILE* f = std::fopen(made->path.c_str(), "wb");
  if (f == nullptr) return;
  if (kind == StreamKind::Xing) {
    // Frames, bytes and an even table of contents.
    std::vector<std::uint8_t> first = frame;
    std::uint8_t* p = first.data() + kXingTagOffset;
    std::copy_n("Xing", 4, p);
    PutBigEndian(p + 4, 0x7);
    PutBigEndian(p + 8, static_cast<std::uint32_t>(kFrames + 1));
    // The tag's own frame counts too: 480001 * 417 = 200160417, which fits 32 bits.
    PutBigEndian(p + 12, static_cast<std::uint32_t>((kFrames + 1) * kFrameBytes));
    // Entry i is the file position at i percent of the time, in 256ths: 50 gives 128, 99 gives
    // 253.
    for (int i = 0; i < 100; ++i) p[16 + i] = static_cast<std::uint8_t>(i * 256 / 100);
    std::fwrite(first.data(), 1, first.size(), f);
    made->bytes += first.size();
  }
  std::vector<std::uint8_t> block;
  block.reserve(kFrameBytes * 1000);
  for (int i = 0; i < 1000; ++i) block.insert(block.end(), frame.begin(), frame.end());
  for (std::size_t i = 0; i < kFrames / 1000; ++i) {
    std::fwrite(block.data(), 1, block.size(), f);
    made->bytes += block.size();
  }
  std::fclose(f);
}

}  // namespace

std::filesystem::path LargeStream(StreamKind kind) {
  Made& made = Slot(kind);
  if (made.path.empty()) Write(kind, &made);
  return made.path;
}

std::uint64_t LargeStreamBytes(StreamKind kind) {
  // Forces the write, since the size is counted only while writing.
  LargeStream(kind);
  return Slot(kind).bytes;
}

}  // namespace quorvel::bench
