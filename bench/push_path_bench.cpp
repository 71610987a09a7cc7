// The cost of one sample on the whole push path: the worker takes a buffer from the allocator, the pin
// reads 8192 bytes into it and stamps it, the host's sink receives it and the sample goes back to the
// allocator. Next to it the limit, a bare loop of 8192-byte preads into one aligned buffer over the
// same page-cached file: the difference of the two per-sample figures is what the push path adds to
// the read itself.
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_graph.h"
#include "bench_media.h"

namespace {

using quorvel::bench::StreamKind;
constexpr std::uint64_t kSampleBytes = 8192;

// Time per sample (the counter is inverted: seconds per unit, shown as such).
benchmark::Counter PerSample(std::uint64_t samples) {
  return benchmark::Counter(static_cast<double>(samples),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PushPath(benchmark::State& state, StreamKind kind) {
  const auto path = quorvel::bench::LargeStream(kind);
  quorvel::bench::NullSinkGraph graph(path);
  if (*graph.Error() != '\0') {
    state.SkipWithError(graph.Error());
    return;
  }
  const std::uint64_t bytes = quorvel::bench::LargeStreamBytes(kind);
  for (auto _ : state) {
    LONGLONG rtZero = 0;
    graph.Seeking()->SetPositions(&rtZero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (!graph.PlayToEnd() || graph.Sink()->Counters().cbBytes != bytes) {
      state.SkipWithError("playback failed or lost bytes");
      return;
    }
  }
  state.counters["per_sample"] = PerSample((bytes + kSampleBytes - 1) / kSampleBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_PushPath, cbr, StreamKind::Cbr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PushPath, xing, StreamKind::Xing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreadLoop8192(benchmark::State& state) {
  const auto path = quorvel::bench::LargeStream(StreamKind::Cbr);
  const std::uint64_t bytes = quorvel::bench::LargeStreamBytes(StreamKind::Cbr);
  void* buffer = nullptr;
  if (posix_memalign(&buffer, 4096, kSampleBytes) != 0) {
    state.SkipWithError("no buffer");
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::free(buffer);
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    off_t offset = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, buffer, kSampleBytes, offset)) > 0) offset += n;
    benchmark::DoNotOptimize(offset);
  }
  ::close(fd);
  std::free(buffer);
  state.counters["per_sample"] = PerSample((bytes + kSampleBytes - 1) / kSampleBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PreadLoop8192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
