// The file failing under a running graph: every file call of a whole play failed in turn (once, and from
// then on), short reads, and the file truncated, deleted or replaced while samples flow. Each time the
// stream ends with end-of-stream and no error event, what arrived is the file's stream up to where it
// broke, nothing hangs, and a seek made once the file is readable again streams the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/native/files/file_faults.h"
#include "reliability/capturing_graph.h"
#include "support/temp_dir.h"

namespace {

using quorvel::platform::FileCall;
using quorvel::test::CapturingGraph;
namespace fs = std::filesystem;

class StreamingFaults : public testing::Test {
 protected:
  void SetUp() override {
    quorvel::platform::ResetFileFaults();
    m_file = m_dir.path() / "stream.mp3";
    // 400 frames of 417 bytes: about twenty 8192-byte samples.
    quorvel::test::WriteFrames(m_file, quorvel::test::kMpeg1L3_128k_44100, 400);
    m_name = m_file.wstring();
    m_expected = quorvel::test::ExpectedStream(m_name, m_file, nullptr);
    ASSERT_FALSE(m_expected.empty());
  }
  void TearDown() override { quorvel::platform::ResetFileFaults(); }

  bool IsPrefixOfStream(const std::vector<BYTE>& bytes) const {
    return bytes.size() <= m_expected.size() && std::equal(bytes.begin(), bytes.end(), m_expected.begin());
  }

  // After whatever broke the stream: the file is readable again, a seek to the start streams all of it.
  void ExpectSeekStreamsWholeFile(CapturingGraph& graph) {
    quorvel::platform::ResetFileFaults();
    ASSERT_TRUE(graph.SeekAndWait(0)) << "no end-of-stream after the seek";
    EXPECT_FALSE(graph.ErrorAborted());
    EXPECT_TRUE(graph.LastSegment() == m_expected) << graph.LastSegment().size() << " of " << m_expected.size();
  }

  quorvel::test::TempDir m_dir;
  fs::path m_file;
  std::wstring m_name;
  std::vector<BYTE> m_expected;
};

TEST_F(StreamingFaults, EveryFileCallOfAPlayFailingEndsTheStreamQuietly) {
  std::uint64_t counts[4] = {};
  {
    CapturingGraph clean(m_name);
    ASSERT_EQ(clean.ConnectResult(), S_OK);
    quorvel::platform::ResetFileFaults();
    ASSERT_TRUE(clean.PlayToEnd());
    ASSERT_TRUE(clean.LastSegment() == m_expected);
    for (FileCall call : {FileCall::CreateFile, FileCall::ReadFile, FileCall::SetFilePointer, FileCall::GetFileSize}) {
      counts[static_cast<int>(call)] = quorvel::platform::FileCallCount(call);
    }
  }
  ASSERT_GT(counts[static_cast<int>(FileCall::ReadFile)], 10u);
  long points = 0;
  for (FileCall call : {FileCall::CreateFile, FileCall::ReadFile, FileCall::SetFilePointer, FileCall::GetFileSize}) {
    for (std::uint64_t nth = 1; nth <= counts[static_cast<int>(call)]; ++nth) {
      for (bool sticky : {false, true}) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " #" << nth << (sticky ? " and on" : ""));
        CapturingGraph graph(m_name);
        ASSERT_EQ(graph.ConnectResult(), S_OK);
        quorvel::platform::ResetFileFaults();
        quorvel::platform::FailFileCall(call, nth, sticky);
        ASSERT_TRUE(graph.PlayToEnd()) << "no end-of-stream";
        EXPECT_FALSE(graph.ErrorAborted());
        EXPECT_TRUE(IsPrefixOfStream(graph.LastSegment()));
        ExpectSeekStreamsWholeFile(graph);
        ++points;
      }
    }
  }
  std::cout << "file fault points swept while streaming: " << points << "\n";
}

TEST_F(StreamingFaults, ShortReadsLoseNothing) {
  for (std::uint64_t nth = 1; nth <= 24; ++nth) {
    for (DWORD cbMax : {0u, 1u, 417u, 8191u}) {
      SCOPED_TRACE(testing::Message() << "read #" << nth << " at most " << cbMax);
      CapturingGraph graph(m_name);
      ASSERT_EQ(graph.ConnectResult(), S_OK);
      quorvel::platform::ResetFileFaults();
      quorvel::platform::ShortenRead(nth, cbMax);
      ASSERT_TRUE(graph.PlayToEnd()) << "no end-of-stream";
      EXPECT_FALSE(graph.ErrorAborted());
      if (cbMax == 0) {
        // A read of nothing is the end of the file: the stream stops there.
        EXPECT_TRUE(IsPrefixOfStream(graph.LastSegment()));
        ExpectSeekStreamsWholeFile(graph);
      } else if (nth <= 2) {
        // Reads 1 and 2 belong to the reopen's search, which takes only pairs inside one read: a short
        // block can move the start to a later frame, never into one.
        const std::vector<BYTE> got = graph.LastSegment();
        ASSERT_LE(got.size(), m_expected.size());
        const std::size_t skipped = m_expected.size() - got.size();
        EXPECT_EQ(skipped % 417, 0u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), m_expected.begin() + skipped));
      } else {
        EXPECT_TRUE(graph.LastSegment() == m_expected);
      }
    }
  }
}

// Runs `change` on the file from the sink, on the streaming thread, when the third sample arrives.
class ChangeOnSample final : public quorvel::host::CSinkObserver {
 public:
  explicit ChangeOnSample(std::function<void()> change) : m_change(std::move(change)) {}
  void OnSample(const quorvel::host::SinkSample&) override {
    if (++m_samples == 3) m_change();
  }

 private:
  std::function<void()> m_change;
  int m_samples = 0;
};

TEST_F(StreamingFaults, FileChangedUnderTheRunningGraph) {
  const fs::path aside = m_dir.path() / "aside.mp3";
  const std::vector<std::uint8_t> original = quorvel::test::ReadBytes(m_file);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"truncated to a third", [&] { fs::resize_file(m_file, original.size() / 3); }},
      {"truncated to nothing", [&] { fs::resize_file(m_file, 0); }},
      {"deleted", [&] { fs::remove(m_file); }},
      {"replaced by other bytes", [&] {
         quorvel::test::WriteBytes(aside, std::vector<std::uint8_t>(1000, 0x55));
         fs::rename(aside, m_file);
       }},
      {"made unreadable", [&] { fs::permissions(m_file, fs::perms::none); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::test::WriteBytes(m_file, original);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    ChangeOnSample change(c.change);
    CapturingGraph graph(m_name);
    ASSERT_EQ(graph.ConnectResult(), S_OK);
    graph.m_sink->AddObserver(&change);
    ASSERT_TRUE(graph.PlayToEnd()) << "no end-of-stream";
    EXPECT_FALSE(graph.ErrorAborted());
    EXPECT_TRUE(IsPrefixOfStream(graph.LastSegment()));
    // A seek while the file is still broken ends quietly as well.
    ASSERT_TRUE(graph.SeekAndWait(0));
    EXPECT_FALSE(graph.ErrorAborted());
    quorvel::test::WriteBytes(m_file, original);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    ExpectSeekStreamsWholeFile(graph);
  }
}

}  // namespace
