// The frame header word is read by format queries on other threads while a search runs. They must see
// the word of the last finished search or of this one, never a candidate the search looked at.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "reader/mpeg_audio_reader.h"
#include "support/mpeg_bytes.h"
#include "support/temp_file.h"

namespace {

using namespace quorvel::test::craft;
using quorvel::test::TempFile;

TEST(ReaderConcurrency, SearchPublishesOnlyItsResult) {
  // Many valid lone headers of other kinds before the real pair: each is a candidate the search tests.
  Bytes bytes;
  for (int i = 0; i < 2000; ++i) {
    Append(bytes, {0xFF, 0xF3, 0x80, 0xC0});  // MPEG-2 Layer III, its partner position holds junk
    bytes.resize(bytes.size() + 30, 0x11);
  }
  Append(bytes, Frames(0xFFFB9064, 3));
  TempFile file(bytes);

  CMpegAudioReader reader;
  std::atomic<bool> done{false};
  std::set<DWORD> seen;
  std::thread observer([&] {
    while (!done.load()) seen.insert(reader.GetFrameHeader());
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    reader.Close();
  }
  done = true;
  observer.join();
  for (DWORD header : seen) EXPECT_TRUE(header == 0 || header == 0xFFFB9064u) << std::hex << header;
}

}  // namespace
