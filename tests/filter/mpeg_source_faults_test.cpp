// The file layer failing under a streaming pin: a short read, a failed read and a file that cannot be
// opened again at the next start. (The filter's allocation faults are the reliability suite's
// filter_allocation_sweep_test, through the shared seam in tests/support.)
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "platform/native/files/file_faults.h"

namespace quorvel::test {
namespace {

using quorvel::platform::FileCall;

// Fills one 8192-byte sample: "start-end bytes" or "end".
std::string Fill(CMpegSourceStream* pStream, std::vector<BYTE>* pData = nullptr) {
  FakeSample sample(8192);
  if (pStream->FillBuffer(&sample) == S_FALSE) return "end";
  if (pData != nullptr) pData->assign(sample.m_buffer.begin(), sample.m_buffer.begin() + sample.m_length);
  return std::to_string(sample.m_start) + "-" + std::to_string(sample.m_end) + " " + std::to_string(sample.m_length);
}

TEST(MpegSourceFaults, ReadFaultsWhileStreaming) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);  // 166800 bytes, 10 whole seconds
  const std::vector<std::uint8_t> bytes = ReadBytes(dir / "a.mp3");
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3");
  ComPtr<IPin> pin = OutputPin(filter.Get());
  CMpegSourceStream* pStream = Stream(pin.Get());
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);

  quorvel::platform::ResetFileFaults();
  ASSERT_EQ(pStream->OnThreadCreate(), S_OK);
  pStream->OnThreadStartPlay();
  EXPECT_EQ(Fill(pStream), "0-5120000 8192");

  // A short read is a short sample, timed by its bytes: 100 bytes play 62500 units.
  quorvel::platform::ShortenRead(quorvel::platform::FileCallCount(FileCall::ReadFile) + 1, 100);
  EXPECT_EQ(Fill(pStream), "5120000-5182500 100");

  // A failed read ends the stream quietly and leaves the file open: a seek reads on from there.
  quorvel::platform::FailFileCall(FileCall::ReadFile, quorvel::platform::FileCallCount(FileCall::ReadFile) + 1);
  EXPECT_EQ(Fill(pStream), "end");
  const std::uint64_t opens = quorvel::platform::FileCallCount(FileCall::CreateFile);
  REFERENCE_TIME start = 50000000;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  pStream->OnThreadStartPlay();
  std::vector<BYTE> data;
  EXPECT_EQ(Fill(pStream, &data), "0-5120000 8192");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 83400));
  EXPECT_EQ(quorvel::platform::FileCallCount(FileCall::CreateFile), opens) << "no reopen";

  // A file that can't be opened again at the next start: the stream ends, and a later start, with the
  // file readable again, streams.
  EXPECT_EQ(pStream->OnThreadDestroy(), S_OK);
  quorvel::platform::FailFileCall(FileCall::CreateFile, quorvel::platform::FileCallCount(FileCall::CreateFile) + 1);
  ASSERT_EQ(pStream->OnThreadCreate(), S_OK);
  pStream->OnThreadStartPlay();
  EXPECT_EQ(Fill(pStream), "end");
  EXPECT_EQ(Fill(pStream, &data), "0-5120000 8192");
  // The stream stood at 5.512 s, which the reader places at the whole seconds.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 83400));
  EXPECT_EQ(pStream->OnThreadDestroy(), S_OK);
  quorvel::platform::ResetFileFaults();
}

}  // namespace
}  // namespace quorvel::test
