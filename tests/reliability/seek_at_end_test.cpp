// A seek that arrives after the read that met the end of the file, before the pass that would end the
// stream: the worker's next period must stream from the new position, not end at once. The hooks are
// driven from the test's thread in the worker's order, so the moment is exact.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "reliability/scratch_dir.h"

namespace {

using quorvel::test::FakeSample;
using quorvel::test::Ref;

TEST(SeekAtEnd, SeekAfterTheEmptyLastReadStreamsFromTheNewPosition) {
  quorvel::test::ScratchDir dir;
  const std::filesystem::path file = dir.Path() / "stream.mp3";
  quorvel::test::WriteFrames(file, quorvel::test::kMpeg1L3_128k_44100, 40);  // 16680 bytes
  const std::vector<std::uint8_t> bytes = quorvel::test::ReadBytes(file);
  Ref<IBaseFilter> filter = quorvel::test::LoadedFilter(file);
  Ref<IPin> pin = quorvel::test::OutputPin(filter.get());
  CMpegSourceStream* stream = quorvel::test::Stream(pin.get());
  Ref<IMediaSeeking> seeking;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.put_void()), S_OK);

  ASSERT_EQ(stream->OnThreadCreate(), S_OK);
  stream->OnThreadStartPlay();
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

}  // namespace
