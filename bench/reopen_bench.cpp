// The reopen of an unchanged file that holds 100 MiB of junk (or none) before its stream: from Run (after a Stop,
// so that the streaming thread opens the file again) to the first sample at the sink. The junk never
// looks like a frame header (no 0xFF byte), so a reopen that searches for the stream again reads all of
// it; one that knows the file again reads the first frame alone. Each iteration is one Stop, seek to 0
// and Run, timed by hand from Run; the median over all of them is reported as median_us.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench_graph.h"
#include "host/sink_observer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFrames = 4000;  // about 100 s of MPEG-1 Layer III at 128 kbit/s, 44100 Hz
constexpr std::uint8_t kHeader[4] = {0xFF, 0xFB, 0x90, 0x64};
constexpr std::size_t kFrameBytes = 417;

struct JunkFile {
  std::filesystem::path path;
  explicit JunkFile(std::size_t cbJunk) {
    path = std::filesystem::temp_directory_path() /
           ("quorvel-reopen-bench-" + std::to_string(getpid()) + "-" + std::to_string(cbJunk) + ".mp3");
    std::FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr) {
      path.clear();
      return;
    }
    std::vector<std::uint8_t> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 255);  // never 0xFF
    for (std::size_t done = 0; done < cbJunk; done += block.size()) std::fwrite(block.data(), 1, block.size(), pFile);
    std::vector<std::uint8_t> frame(kFrameBytes, 0);
    std::copy(std::begin(kHeader), std::end(kHeader), frame.begin());
    for (unsigned i = 0; i < kFrames; ++i) std::fwrite(frame.data(), 1, frame.size(), pFile);
    if (std::fclose(pFile) != 0) path.clear();
  }
  ~JunkFile() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

// Notes when the first accepted sample arrives after Expect.
class FirstSampleWatch final : public quorvel::host::CSinkObserver {
 public:
  void Expect() {
    m_bArrived.store(false);
    m_bArmed.store(true);
  }
  bool Arrived() const { return m_bArrived.load(std::memory_order_acquire); }
  Clock::time_point ArrivedAt() const { return m_arrivedAt; }
  void OnSample(const quorvel::host::SinkSample& sample) override {
    if (!sample.bAccepted || !m_bArmed.load()) return;
    m_bArmed.store(false);
    m_arrivedAt = Clock::now();
    m_bArrived.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> m_bArmed{false};
  std::atomic<bool> m_bArrived{false};
  Clock::time_point m_arrivedAt;
};

void BM_RunToFirstSampleAfterReopen(benchmark::State& state) {
  // The file of each size is written once and kept until the program ends.
  static std::vector<std::unique_ptr<JunkFile>> files;
  const std::size_t cbJunk = static_cast<std::size_t>(state.range(0)) << 20;
  files.push_back(std::make_unique<JunkFile>(cbJunk));
  const JunkFile& file = *files.back();
  if (file.path.empty()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  FirstSampleWatch watch;
  quorvel::bench::NullSinkGraph graph(file.path, &watch);
  if (*graph.Error() != '\0') {
    state.SkipWithError(graph.Error());
    return;
  }
  std::vector<double> latenciesUs;
  for (auto _ : state) {
    graph.Graph()->Stop();
    LONGLONG rtStart = 0;
    graph.Seeking()->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    watch.Expect();
    const Clock::time_point begin = Clock::now();
    if (graph.Graph()->Run() != S_OK) {
      state.SkipWithError("not running");
      return;
    }
    const Clock::time_point giveUp = begin + std::chrono::seconds(10);
    while (!watch.Arrived()) {
      if (Clock::now() > giveUp) {
        state.SkipWithError("no sample after Run");
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(watch.ArrivedAt() - begin).count();
    state.SetIterationTime(seconds);
    latenciesUs.push_back(seconds * 1e6);
  }
  graph.Graph()->Stop();
  if (!latenciesUs.empty()) {
    std::nth_element(latenciesUs.begin(), latenciesUs.begin() + latenciesUs.size() / 2, latenciesUs.end());
    state.counters["median_us"] = latenciesUs[latenciesUs.size() / 2];
  }
}

// The argument: MiB of junk before the stream.
BENCHMARK(BM_RunToFirstSampleAfterReopen)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
