// Streaming a large page-cached file through the filter into the host's null sink with the pin's
// 8192-byte samples, next to the plain loop of 8192-byte reads (what `dd bs=8192` does) over the same
// file. The filter's figure should stay close to the plain loop's: all it adds per sample is one
// buffer from the allocator, a position query (Xing), the time stamps and the delivery.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_graph.h"
#include "bench_media.h"

namespace {

using quorvel::bench::StreamKind;

void BM_StreamToNullSink(benchmark::State& state, StreamKind kind) {
  const auto path = quorvel::bench::LargeStream(kind);
  quorvel::bench::NullSinkGraph graph(path);
  if (*graph.Error() != '\0') {
    state.SkipWithError(graph.Error());
    return;
  }
  for (auto _ : state) {
    // Every run starts at the beginning of the file, as a first play does.
    LONGLONG rtZero = 0;
    graph.Seeking()->SetPositions(&rtZero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (!graph.PlayToEnd()) {
      state.SkipWithError("playback failed");
      return;
    }
    if (graph.Sink()->Counters().cbBytes != quorvel::bench::LargeStreamBytes(kind)) {
      state.SkipWithError("bytes lost");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quorvel::bench::LargeStreamBytes(kind)));
}
BENCHMARK_CAPTURE(BM_StreamToNullSink, cbr, StreamKind::Cbr)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamToNullSink, xing, StreamKind::Xing)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReads8192(benchmark::State& state) {
  const auto path = quorvel::bench::LargeStream(StreamKind::Cbr);
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * quorvel::bench::LargeStreamBytes(StreamKind::Cbr)));
}
BENCHMARK(BM_PlainReads8192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
