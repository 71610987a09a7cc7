// A seek that arrives after the read that met the end of the file, before the pass that would end the
// stream: the worker's next period must stream from the new position, not end at once. The hooks are
// driven from the test's thread in the worker's order, so the moment is exact; a table then puts a seek
// or a rate change after every pass of a stream.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "reader/mpeg_audio_reader.h"
#include "reliability/capturing_graph.h"
#include "reliability/hostile_inputs.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::FakeSample;
using quorvel::host::ComPtr;

// A loaded filter's pin whose worker hooks the test calls itself, in the worker's order: created, and
// its first period started.
struct HandDrivenPin {
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  CMpegSourceStream* stream = nullptr;
  ComPtr<IMediaSeeking> seeking;

  void Start(const std::filesystem::path& file, const AM_MEDIA_TYPE* pmt) {
    filter = quorvel::test::LoadedFilter(file, pmt);
    pin = quorvel::test::OutputPin(filter.Get());
    ASSERT_TRUE(pin);
    stream = quorvel::test::Stream(pin.Get());
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
    ASSERT_EQ(stream->OnThreadCreate(), S_OK);
    stream->OnThreadStartPlay();
  }
};

TEST(SeekAtEnd, SeekAfterTheEmptyLastReadStreamsFromTheNewPosition) {
  quorvel::test::TempDir dir;
  const std::filesystem::path file = dir.path() / "stream.mp3";
  quorvel::test::WriteFrames(file, quorvel::test::kMpeg1L3_128k_44100, 40);  // 16680 bytes
  const std::vector<std::uint8_t> bytes = quorvel::test::ReadBytes(file);
  HandDrivenPin driven;
  ASSERT_NO_FATAL_FAILURE(driven.Start(file, nullptr));
  CMpegSourceStream* stream = driven.stream;
  IMediaSeeking* seeking = driven.seeking.Get();
  // 8192 + 8192 + 296 bytes, then the read that meets the end delivers an empty sample.
  for (LONG expected : {8192, 8192, 296, 0}) {
    FakeSample sample(8192);
    ASSERT_EQ(stream->FillBuffer(&sample), S_OK);
    ASSERT_EQ(sample.m_length, expected);
  }

  // The seek: no worker thread exists here, so only the position changes; then the new period.
  LONGLONG start = 0;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  stream->OnThreadStartPlay();
  FakeSample sample(8192);
  ASSERT_EQ(stream->FillBuffer(&sample), S_OK) << "the seek was lost: the stream ended at once";
  ASSERT_EQ(sample.m_length, 8192);
  EXPECT_TRUE(std::equal(sample.m_buffer.begin(), sample.m_buffer.end(), bytes.begin()));
  EXPECT_EQ(sample.m_start, 0);
  EXPECT_EQ(stream->OnThreadDestroy(), S_OK);
}

// The bytes a fresh reader delivers from the position it gives to `ms`: what a period that starts there
// must stream.
std::vector<BYTE> BytesFrom(const std::filesystem::path& file, DWORD ms, const WAVEFORMATEX* pPcm) {
  CMpegAudioReader reader;
  std::vector<BYTE> bytes;
  if (!reader.Open(file.wstring().c_str())) return bytes;
  if (pPcm != nullptr) reader.SetPcmFormat(pPcm);
  if (!reader.FindFirstFrame() || !reader.SeekToTime(ms)) return bytes;
  BYTE block[8192];
  DWORD cbRead = 0;
  while (reader.Read(block, sizeof block, &cbRead) && cbRead > 0) bytes.insert(bytes.end(), block, block + cbRead);
  reader.Close();
  return bytes;
}

TEST(SeekAtEnd, SeekOrRateChangeAfterEveryPassStreamsFromThePinsPosition) {
  quorvel::test::TempDir dir;
  const std::filesystem::path cbr = dir.path() / "stream.mp3";
  quorvel::test::WriteFrames(cbr, quorvel::test::kMpeg1L3_128k_44100, 40);  // 2 full samples, 296 bytes, end
  // Raw PCM at 16000 bytes per second: samples of the same length as the 128 kbit/s stream's.
  const std::filesystem::path raw = dir.path() / "stream.raw";
  quorvel::test::WriteBytes(raw, std::vector<std::uint8_t>(20000, 0x40));
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 1;
  pcm.nSamplesPerSec = 8000;
  pcm.nAvgBytesPerSec = 16000;
  pcm.nBlockAlign = 2;
  pcm.wBitsPerSample = 16;
  const CMediaType pcmType = quorvel::test::PcmTypeOf(pcm);
  std::vector<std::pair<std::filesystem::path, const WAVEFORMATEX*>> files = {{cbr, nullptr}, {raw, &pcm}};
  for (const quorvel::test::HostileInput& row : quorvel::test::MakeHostileInputs(dir.path())) {
    if (row.name == "Xing with no optional field" || row.name == "VBRI table covering half the file") {
      files.push_back({row.file, nullptr});
    }
  }
  ASSERT_EQ(files.size(), 4u);
  for (const auto& [file, pPcm] : files) {
    SCOPED_TRACE(file.filename().string());
    struct Change {
      const char* name;
      LONGLONG position;  // -1: a rate change, the position stays
    };
    for (const Change change : {Change{"seek to 0", 0}, Change{"seek to 1 s", 10000000},
                                Change{"seek past the end", 100000000},
                                Change{"rate change", -1}}) {
      for (int passes = 0; passes <= 8; ++passes) {
        SCOPED_TRACE(testing::Message() << change.name << " after " << passes << " passes");
        HandDrivenPin driven;
        ASSERT_NO_FATAL_FAILURE(driven.Start(file, pPcm != nullptr ? &pcmType : nullptr));
        CMpegSourceStream* stream = driven.stream;
        IMediaSeeking* seeking = driven.seeking.Get();
        // The pin's stream position: where the samples so far end (the sample clock started at 0 with it).
        LONGLONG reached = 0;
        std::vector<BYTE> before;
        for (int i = 0; i < passes; ++i) {
          FakeSample sample(8192);
          if (stream->FillBuffer(&sample) == S_FALSE) break;  // the period ends there
          reached = sample.m_end;
          before.insert(before.end(), sample.m_buffer.begin(), sample.m_buffer.begin() + sample.m_length);
        }
        if (change.position >= 0) {
          LONGLONG position = change.position;
          ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                    S_OK);
        } else {
          ASSERT_EQ(seeking->SetRate(2.0), S_OK);
        }
        const LONGLONG current = change.position >= 0 ? change.position : reached;
        stream->OnThreadStartPlay();
        std::vector<BYTE> delivered;
        bool first = true;
        for (int i = 0; i < 100; ++i) {
          FakeSample sample(8192);
          if (stream->FillBuffer(&sample) == S_FALSE) break;
          if (first) EXPECT_TRUE(sample.m_discontinuity);
          first = false;
          delivered.insert(delivered.end(), sample.m_buffer.begin(), sample.m_buffer.begin() + sample.m_length);
        }
        if (change.position >= 0) {
          EXPECT_TRUE(delivered == BytesFrom(file, static_cast<DWORD>(current / 10000), pPcm))
              << delivered.size() << " bytes from position " << current;
        } else {
          // A rate change moves nothing: the new period reads on behind the bytes read before it.
          before.insert(before.end(), delivered.begin(), delivered.end());
          EXPECT_TRUE(before == BytesFrom(file, 0, pPcm)) << delivered.size() << " bytes after " << current;
        }
        EXPECT_EQ(stream->OnThreadDestroy(), S_OK);
      }
    }
  }
}

}  // namespace
