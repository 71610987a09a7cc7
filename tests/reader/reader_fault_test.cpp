// The reader under failing file calls, through the native file layer's seam: every failure gives the
// method's false result (outputs untouched) or a time of 0, never a hang or a success.
#include <gtest/gtest.h>

#include "platform/native/files/file_faults.h"
#include "reader/mpeg_audio_reader.h"
#include "support/mpeg_bytes.h"
#include "support/temp_file.h"

namespace {

using quorvel::platform::FileCall;
using namespace quorvel::test::craft;
using quorvel::test::TempFile;

class ReaderFaults : public testing::Test {
 protected:
  void SetUp() override { quorvel::platform::ResetFileFaults(); }
  void TearDown() override { quorvel::platform::ResetFileFaults(); }
};

TEST_F(ReaderFaults, EveryFailingCallOfTheSearchEndsItWithFalse) {
  // A tag, junk over several blocks, then the stream: the search makes reads, a size query and moves.
  Bytes bytes = Id3(0, 0, 2, 1, 257);
  bytes.resize(bytes.size() + 3 * 8192 + 100, 0x33);
  Append(bytes, Frames(0xFFFB9064, 4));
  TempFile file(bytes);

  // Count the calls of one clean search, then fail each one in turn.
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  reader.Close();
  for (FileCall call : {FileCall::ReadFile, FileCall::SetFilePointer, FileCall::GetFileSize}) {
    quorvel::platform::ResetFileFaults();
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    reader.Close();
    const std::uint64_t calls = quorvel::platform::FileCallCount(call);
    ASSERT_GT(calls, 0u);
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
      for (bool sticky : {false, true}) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " #" << nth << " sticky " << sticky);
        quorvel::platform::ResetFileFaults();
        quorvel::platform::FailFileCall(call, nth, sticky);
        ASSERT_TRUE(reader.Open(file.Wide().c_str()));
        EXPECT_FALSE(reader.FindFirstFrame());
        EXPECT_EQ(reader.GetFrameHeader(), 0u);
        reader.Close();
      }
    }
  }
}

TEST_F(ReaderFaults, ShortReadsDuringTheSearchStillFindTheStream) {
  Bytes bytes(3 * 8192, 0x33);
  Append(bytes, Frames(0xFFFB9064, 40));
  TempFile file(bytes);
  for (std::uint64_t nth = 1; nth <= 5; ++nth) {
    quorvel::platform::ResetFileFaults();
    quorvel::platform::ShortenRead(nth, 1000);
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    EXPECT_TRUE(reader.FindFirstFrame()) << nth;
    reader.Close();
  }
}

TEST_F(ReaderFaults, FailingSizeQueryAndMoveGiveFalseOrNoTime) {
  Bytes bytes = Frames(0xFFFB9064, 100);
  TempFile file(bytes);
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());

  quorvel::platform::FailFileCall(FileCall::GetFileSize, 1, true);
  DWORD seconds = 5;
  EXPECT_FALSE(reader.GetDuration(&seconds));
  EXPECT_EQ(seconds, 5u);
  EXPECT_FALSE(reader.SeekToTime(1000));
  quorvel::platform::ResetFileFaults();

  quorvel::platform::FailFileCall(FileCall::ReadFile, 1);
  BYTE buffer[16];
  DWORD cbRead = 77;
  EXPECT_FALSE(reader.Read(buffer, sizeof buffer, &cbRead));
  EXPECT_EQ(cbRead, 77u);
  EXPECT_EQ(reader.IsEndOfFile(), 0);
  reader.Close();

  quorvel::platform::ResetFileFaults();
  quorvel::platform::FailFileCall(FileCall::CreateFile, 1);
  EXPECT_FALSE(reader.Open(file.Wide().c_str()));
  EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
