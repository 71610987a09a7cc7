// The frame index's cost on an hour of audio (page cache warm): the walk that builds it, and the bytes
// its entries keep. The target is at most 10 ms and 64 KB per hour of 128 kbit/s audio; the counters
// say the entry bytes (entry_bytes) and the frames (frames) beside the time per build.
//   build/release/bench/frame_index_bench
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mpeg/frame_header.h"
#include "reader/frame_index.h"

namespace {

constexpr double kSecondsPerFrame = 1152.0 / 44100;
const auto kFramesPerHour = static_cast<std::size_t>(3600 / kSecondsPerFrame);

// An hour of MPEG-1 Layer III at 44.1 kHz: every frame at 128 kbit/s (padded as an encoder pads to
// keep the rate), or at bitrates drawn from 32 to 320 kbit/s around 128 as a VBR encoder writes them.
std::filesystem::path WriteHour(bool bVariable) {
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string("quorvel-bench-index-") + (bVariable ? "vbr" : "cbr") + ".mp3");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kFramesPerHour * 420);
  std::mt19937 rng(11);
  std::discrete_distribution<int> pick({1, 1, 1, 1, 2, 3, 6, 8, 8, 6, 3, 2, 1, 1});  // indices 1 to 14
  double owed = 0;
  for (std::size_t i = 0; i < kFramesPerHour; ++i) {
    DWORD index = 9;  // 128 kbit/s
    if (bVariable) index = static_cast<DWORD>(pick(rng) + 1);
    DWORD header = 0xFFFB9064 & ~(0xFu << 12);
    header |= index << 12;
    owed += 417.959 - 417;
    if (!bVariable && owed >= 1) {
      header |= 1u << 9;
      owed -= 1;
    }
    const std::size_t len = quorvel::mpeg::FrameLengthOf(header).value_or(4);
    const std::size_t at = bytes.size();
    bytes.resize(at + len, 0);
    bytes[at] = static_cast<std::uint8_t>(header >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(header >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(header >> 8);
    bytes[at + 3] = static_cast<std::uint8_t>(header);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

void BuildIndex(benchmark::State& state) {
  const bool bVariable = state.range(0) != 0;
  const std::filesystem::path path = WriteHour(bVariable);
  const ULONGLONG cbFile = std::filesystem::file_size(path);
  HANDLE hFile = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  quorvel::reader::CFrameIndex index;
  std::uint8_t first[4];
  DWORD cbRead = 0;
  ReadFile(hFile, first, 4, &cbRead, nullptr);
  const DWORD header = quorvel::mpeg::HeaderWordAt(first);
  for (auto _ : state) {
    if (!index.Build(hFile, cbFile, 0, header)) state.SkipWithError("the index was not built");
  }
  state.counters["frames"] = static_cast<double>(index.FrameCount());
  state.counters["entry_bytes"] = static_cast<double>(index.EntryBytes());
  state.counters["file_MB"] = static_cast<double>(cbFile) / 1e6;
  CloseHandle(hFile);
  std::filesystem::remove(path);
}

BENCHMARK(BuildIndex)->ArgName("vbr")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
