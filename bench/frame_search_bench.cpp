// The stream start search over a long prefix that holds no audio: how many bytes a second it examines
// through the reader, file reads included (page cache warm). Each prefix kind stresses another path:
// plain junk (the sync pre-filter skips it), junk with lone valid headers (each one tested and refused
// by its partner), and a run of 0xFF bytes (every position is a candidate).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "reader/mpeg_audio_reader.h"

namespace {

constexpr std::size_t kPrefixBytes = 64u << 20;

enum class Prefix { Junk, JunkWithLoneHeaders, SyncBytes };

std::vector<std::uint8_t> MakePrefix(Prefix kind) {
  std::vector<std::uint8_t> bytes(kPrefixBytes);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 255);  // never 0xFF
  if (kind == Prefix::JunkWithLoneHeaders) {
    // A valid MPEG-1 Layer III header every 1000 bytes; one frame length on lies junk.
    for (std::size_t at = 0; at + 4 < bytes.size(); at += 1000) {
      bytes[at] = 0xFF, bytes[at + 1] = 0xFB, bytes[at + 2] = 0x90, bytes[at + 3] = 0x64;
    }
  } else if (kind == Prefix::SyncBytes) {
    std::fill(bytes.begin(), bytes.end(), 0xFF);
  }
  return bytes;
}

std::filesystem::path WriteFile(Prefix kind) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvel-bench-search-" + std::to_string(static_cast<int>(kind)) + ".bin");
  std::vector<std::uint8_t> bytes = MakePrefix(kind);
  // The stream: a 0x00 byte so no header runs into it, then frames of 417 bytes.
  bytes.push_back(0);
  for (int i = 0; i < 10; ++i) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 417, 0);
    bytes[at] = 0xFF, bytes[at + 1] = 0xFB, bytes[at + 2] = 0x90, bytes[at + 3] = 0x64;
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

void BM_FrameSearch(benchmark::State& state) {
  const auto kind = static_cast<Prefix>(state.range(0));
  const std::filesystem::path path = WriteFile(kind);
  const std::wstring name = path.wstring();
  const DWORD expected = static_cast<DWORD>(kPrefixBytes + 1);
  for (auto _ : state) {
    CMpegAudioReader reader;
    if (!reader.Open(name.c_str()) || !reader.FindFirstFrame() || reader.GetFirstFrameOffset() != expected) {
      state.SkipWithError("the search did not find the stream where it lies");
      break;
    }
    reader.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPrefixBytes));
  std::filesystem::remove(path);
}

BENCHMARK(BM_FrameSearch)
    ->Arg(static_cast<int>(Prefix::Junk))
    ->Arg(static_cast<int>(Prefix::JunkWithLoneHeaders))
    ->Arg(static_cast<int>(Prefix::SyncBytes))
    ->ArgName("prefix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
