// Our pin feeding the runtime's own MPEG decoders, whose PCM a sink of ours takes; and the graph's own
// Render on the default audio device. The decoded audio is compared with what ffmpeg decodes from the
// same file (the fixture keeps the encoder's delay and padding, as these decoders do).
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/pcm_compare.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace quorvel::wintest {
namespace {

using namespace std::chrono_literals;

// "MPEG Layer-3 Decoder"
constexpr CLSID kMpegLayer3Decoder = {0x38be3000, 0xdbf4, 0x11d0, {0x86, 0x0e, 0x00, 0xa0, 0x24, 0xcf, 0xef, 0x6d}};

struct DecoderCase {
  const char* label;
  const CLSID* decoder;
  const wchar_t* file;
  DWORD rate;
  WORD channels;
  long samples_per_frame;
};

// The ACM Wrapper makes at most half a second of PCM of each input sample and drops the rest, so it gets
// a stream whose 8192-byte samples play for less than that.
const DecoderCase kDecoderCases[] = {
    {"AcmWrapperLayer3", &CLSID_ACMWrapper, L"l3_256k_44100_2.mp3", 44100, 2, 1152},
    {"Layer3DecoderMpeg1", &kMpegLayer3Decoder, L"l3_128k_44100_2.mp3", 44100, 2, 1152},
    {"Layer3DecoderXingVbr", &kMpegLayer3Decoder, L"l3_vbr_44100_2.mp3", 44100, 2, 1152},
    {"Layer3DecoderMpeg2Mono", &kMpegLayer3Decoder, L"l3_64k_22050_1.mp3", 22050, 1, 576},
    {"MpegAudioDecoderLayer2", &CLSID_CMpegAudioCodec, L"l2_192k_48000_2.mp2", 48000, 2, 1152},
};

class ThroughRuntimeDecoder : public ::testing::TestWithParam<DecoderCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.result())); }
  ComApartment m_com;
};

TEST_P(ThroughRuntimeDecoder, DecodesToTheFilesAudio) {
  const DecoderCase& c = GetParam();
  WineGraph graph;
  ASSERT_EQ(graph.status(), S_OK);
  ASSERT_EQ(graph.Load(MediaPath(c.file)), S_OK);
  auto decoder = graph.AddFilter(*c.decoder, L"Decoder");
  ASSERT_TRUE(decoder) << "the runtime has no such decoder";
  auto sink = graph.AddSink(IsPcmType);
  ASSERT_TRUE(sink);
  auto pin = graph.SourcePin();
  ASSERT_EQ(graph.graph()->ConnectDirect(pin.Get(), FreePin(decoder.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  ASSERT_EQ(graph.graph()->ConnectDirect(FreePin(decoder.Get(), PINDIR_OUTPUT).Get(), sink->InputPin(), nullptr),
            S_OK);

  AM_MEDIA_TYPE mt{};
  ASSERT_TRUE(sink->ConnectedType(&mt));
  const WAVEFORMATEX* wf = WaveFormat(mt);
  ASSERT_NE(wf, nullptr);
  EXPECT_EQ(wf->nSamplesPerSec, c.rate);
  EXPECT_EQ(wf->nChannels, c.channels);
  ASSERT_EQ(wf->wBitsPerSample, 16);
  FreeMediaType(mt);

  // The decoder hands seeking upstream: the graph reports the pin's duration.
  LONGLONG through_graph = -1, at_pin = -2;
  ASSERT_EQ(graph.Seeking()->GetDuration(&through_graph), S_OK);
  ASSERT_EQ(graph.SourceSeeking()->GetDuration(&at_pin), S_OK);
  EXPECT_EQ(through_graph, at_pin);

  ASSERT_EQ(graph.SetNoClock(), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  ASSERT_TRUE(sink->WaitForEndOfStream(1, 30s));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));

  const CaptureRecord r = sink->Snapshot();
  const std::vector<std::int16_t> ours = AsSamples(r.bytes);
  const std::vector<std::uint8_t> reference_bytes = ReadHostFile(MediaPath(std::wstring(c.file) + L".s16"));
  ASSERT_FALSE(reference_bytes.empty());
  const std::vector<std::int16_t> reference = AsSamples(reference_bytes);
  const long our_frames = static_cast<long>(ours.size() / c.channels);
  const long reference_frames = static_cast<long>(reference.size() / c.channels);
  EXPECT_LE(std::labs(our_frames - reference_frames), 2 * c.samples_per_frame)
      << our_frames << " frames decoded, ffmpeg decodes " << reference_frames;

  EXPECT_NEAR(DominantFrequency(ours, c.channels, static_cast<int>(c.rate)), 440.0, 4.0);
  EXPECT_GT(BestCorrelation(ours, reference, c.channels, static_cast<int>(2 * c.samples_per_frame)), 0.98);
  const double level = MiddleRms(ours, c.channels) / MiddleRms(reference, c.channels);
  EXPECT_GT(level, 0.8);
  EXPECT_LT(level, 1.25);
}

INSTANTIATE_TEST_SUITE_P(Decoders, ThroughRuntimeDecoder, ::testing::ValuesIn(kDecoderCases),
                         [](const ::testing::TestParamInfo<DecoderCase>& info) { return info.param.label; });

// The graph builds its own chain from our pin to the default audio renderer (a null device here) and plays
// it on its own clock: completion then takes about as long as the stream plays, which it cannot when
// nothing reaches the renderer.
TEST(RenderSmoke, PlaysOnTheGraphClockToCompletion) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  WineGraph graph;
  ASSERT_EQ(graph.status(), S_OK);
  ASSERT_EQ(graph.Load(MediaPath(L"l3_128k_44100_2_short.mp3")), S_OK);
  auto pin = graph.SourcePin();
  ASSERT_EQ(graph.graph()->Render(pin.Get()), S_OK);

  // Follow the chain to a filter without outputs: the renderer.
  int filters = 0;
  ComPtr<IPin> out = pin;
  for (; out && filters < 8; ++filters) {
    ComPtr<IPin> in = Peer(out.Get());
    ASSERT_TRUE(in) << "the chain ends unconnected";
    PIN_INFO info{};
    ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
    ComPtr<IBaseFilter> next(info.pFilter);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(next->EnumPins(pins.Put()), S_OK);
    out = {};
    ComPtr<IPin> p;
    while (pins->Next(1, p.Put(), nullptr) == S_OK) {
      PIN_DIRECTION dir;
      if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) out = p;
    }
  }
  EXPECT_GE(filters, 2) << "a decoder and a renderer";

  LONGLONG duration = 0;
  ASSERT_EQ(graph.Seeking()->GetDuration(&duration), S_OK);
  ASSERT_GE(duration, 10000000);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  EXPECT_EQ(graph.WaitForCompletion(20s), S_OK);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), duration / 10000 * 8 / 10)
      << "completion came sooner than the stream plays";
}

}  // namespace
}  // namespace quorvel::wintest
