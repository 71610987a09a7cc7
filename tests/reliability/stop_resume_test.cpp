// Stop, then run or pause again without a seek, over and over: the file goes on at the very byte where
// the last period stopped taking it, in every mode, so that what downstream took over all the periods
// is the stream itself, nothing skipped and nothing twice. A sample caught in its delivery by the stop
// is read again by the next period. Stops come at random moments; the seed is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "support/mpeg_bytes.h"
#include "support/temp_dir.h"
#include "reliability/capturing_graph.h"

namespace {

using namespace quorvel::test::craft;
using quorvel::test::CapturingGraph;
namespace fs = std::filesystem;

constexpr DWORD kCbr128 = 0xFFFB9064;  // MPEG-1 Layer III, 417-byte frames
constexpr DWORD kCbr192 = 0xFFFBB064;  // the same at 192 kbit/s, 626-byte frames

struct ModeCase {
  const char* name;
  Bytes file;
  bool bPcm;
};

std::vector<ModeCase> Cases() {
  Bytes cbr = Frames(kCbr128, 1500);
  Bytes xing = XingStream(kCbr128, 1500, 0x7, 1500, 1500 * 417, [](int i) { return static_cast<BYTE>(i * 255 / 100); }, 0);
  VbriFields v;
  v.frames = 1500;
  v.tableSize = 30;
  v.scale = 1;
  v.entryBytes = 2;
  v.entryFrames = 50;
  v.entry = 50 * 417;
  Bytes vbri = VbriStream(kCbr128, 1500, v);
  // Variable bitrate with a Xing header that has no table: the frames' bitrates change every 50 frames.
  Bytes untabled;
  for (int run = 0; run < 30; ++run) {
    const Bytes frames = Frames(run % 2 != 0 ? kCbr192 : kCbr128, 50);
    untabled.insert(untabled.end(), frames.begin(), frames.end());
  }
  PutXing(untabled, XingOffset(kCbr128), 0x3, 1500, static_cast<DWORD>(untabled.size()), [](int) { return BYTE{0}; }, 0);
  Bytes pcm(600000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<BYTE>(i * 7 + i / 251);
  return {{"cbr", cbr, false},    {"xing", xing, false}, {"xing-untabled", untabled, false},
          {"vbri", vbri, false},  {"pcm", pcm, true}};
}

std::vector<BYTE> AllSegments(const CapturingGraph& graph) {
  std::vector<BYTE> all;
  for (const auto& segment : graph.m_bytes.Segments()) all.insert(all.end(), segment.bytes.begin(), segment.bytes.end());
  return all;
}

TEST(StopResume, StopAndRunWithoutASeekLosesAndRepeatsNothing) {
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  std::mt19937 random(seed);
  quorvel::test::TempDir dir;
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 176400;
  const CMediaType pcmType = quorvel::test::PcmTypeOf(format);
  for (const ModeCase& c : Cases()) {
    // A sink slow enough that the stops fall inside the stream; every other run catches the worker inside
    // a delivery at the stop.
    for (ULONGLONG hold : {0ull, 3ull}) {
      SCOPED_TRACE(testing::Message() << c.name << (hold ? ", a delivery caught by each stop" : ""));
      const fs::path path = dir.path() / (std::string(c.name) + ".bin");
      WriteAll(path, c.file);
      quorvel::host::SinkOptions options;
      options.dwReceiveDelayMicroseconds = c.bPcm ? 1500 : 200;  // PCM buffers hold a quarter second
      options.nHoldSample = hold;
      CapturingGraph graph(path.wstring(), c.bPcm ? &pcmType : nullptr, options);
      ASSERT_EQ(graph.ConnectResult(), S_OK);
      const std::vector<BYTE> expected = quorvel::test::ExpectedStream(path.wstring(), path, c.bPcm ? &format : nullptr);
      ASSERT_FALSE(expected.empty());
      int cycles = 0;
      for (;; ++cycles) {
        ASSERT_LT(cycles, 500) << "the stream never ended";
        // Out of the stop by a pause and a run, a run alone, or a pause alone (the sink takes samples paused).
        const int how = std::uniform_int_distribution<int>(0, 2)(random);
        if (how != 1) ASSERT_EQ(graph.m_graph->Pause(), S_OK);
        if (how != 2) ASSERT_EQ(graph.m_graph->Run(), S_OK);
        if (graph.m_sink->WaitForEndOfStream(std::uniform_int_distribution<DWORD>(1, 12)(random))) break;
        ASSERT_EQ(graph.m_graph->Stop(), S_OK);
      }
      graph.m_graph->Stop();
      const std::vector<BYTE> got = AllSegments(graph);
      EXPECT_GE(cycles, 1);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << cycles << " stops";
      EXPECT_TRUE(graph.StreamErrors().empty());
    }
  }
}

}  // namespace
