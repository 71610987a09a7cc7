// PCM whose block is no power of two (24-bit audio, six channels) in the runtime's own graph: the pin asks
// the runtime's allocator for a power-of-two alignment and buffers of whole blocks, so the graph connects
// and runs, and every sample but the last holds whole sample frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/windows_api.h"
#include "support/pcm_block_cases.h"
#include "windows/module_under_test.h"
#include "windows/wine_graph.h"

namespace quorvel::wintest {
namespace {

using namespace std::chrono_literals;

TEST(PcmBlocks, BlocksThatAreNoPowerOfTwoConnectRunAndStayWhole) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "quorvel-pcm-blocks.raw";
  for (const test::PcmBlockCase& c : test::kPcmBlockCases) {
    SCOPED_TRACE(c.name);
    const WORD block = c.Block();
    std::vector<std::uint8_t> bytes(c.rate * block + block * 5 + 2);  // a second, five blocks, two bytes
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    WAVEFORMATEX wf = c.Format();
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = block;
    mt.cbFormat = sizeof wf;
    mt.pbFormat = reinterpret_cast<BYTE*>(&wf);

    WineGraph graph;
    ASSERT_EQ(graph.status(), S_OK);
    ASSERT_EQ(graph.Load(file.wstring(), &mt), S_OK);
    auto sink = graph.AddSink(IsPcmType);
    ASSERT_TRUE(sink);
    ASSERT_EQ(graph.graph()->ConnectDirect(graph.SourcePin().Get(), sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.SetNoClock(), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run())) << "the graph does not start";
    ASSERT_TRUE(sink->WaitForEndOfStream(1, 20s));
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));

    const CaptureRecord r = sink->Snapshot();
    EXPECT_TRUE(r.bytes == bytes) << "the raw file from its first byte";
    std::size_t last = r.samples.size();
    while (last > 0 && r.samples[last - 1].length == 0) --last;  // an empty sample may mark the end
    ASSERT_GT(last, 1u);
    for (std::size_t i = 0; i + 1 < last; ++i) {
      EXPECT_EQ(r.samples[i].length % block, 0u) << "sample " << i << " of " << r.samples[i].length << " bytes";
    }
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace
}  // namespace quorvel::wintest
