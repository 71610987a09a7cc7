// The streaming path asks the file's position after every sample (a move by 0 from FILE_CURRENT). The
// native file layer answers it from the handle's own bookkeeping: a few nanoseconds, where a system call
// would cost a hundred or more. The 8192-byte read is the cost it sits next to.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/windows_api.h"

namespace {

std::filesystem::path MakeFile() {
  const auto path = std::filesystem::temp_directory_path() / "quorvel-bench-position.bin";
  std::vector<char> bytes(1 << 20, 0x11);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

HANDLE Open(const std::filesystem::path& path) {
  return CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

void BM_PositionQuery(benchmark::State& state) {
  const auto path = MakeFile();
  HANDLE h = Open(path);
  SetFilePointer(h, 4096, nullptr, FILE_BEGIN);
  for (auto _ : state) benchmark::DoNotOptimize(SetFilePointer(h, 0, nullptr, FILE_CURRENT));
  CloseHandle(h);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PositionQuery);

void BM_Read8192(benchmark::State& state) {
  const auto path = MakeFile();
  HANDLE h = Open(path);
  static char buffer[8192];
  for (auto _ : state) {
    DWORD cbRead = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &cbRead, nullptr)) state.SkipWithError("read failed");
    if (cbRead == 0) SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
  CloseHandle(h);
  std::filesystem::remove(path);
}
BENCHMARK(BM_Read8192);

}  // namespace
