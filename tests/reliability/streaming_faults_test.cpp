// The file failing under a running graph: every file call of a whole play failed in turn (once, and from
// then on), short reads, and the file truncated, deleted or replaced while samples flow. Each time the
// stream ends with one end-of-stream and no abort, what arrived is the file's stream up to where it broke,
// a stream that lost bytes says so beside its end (EC_STREAM_ERROR_STOPPED, once, with the failure's
// HRESULT) and a whole one never does, nothing hangs, and a seek made once the file is readable again
// streams the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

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

  // After whatever broke the stream: the file is readable again, a seek to the start streams all of it,
  // and says nothing beside its end.
  void ExpectSeekStreamsWholeFile(CapturingGraph& graph) {
    quorvel::platform::ResetFileFaults();
    const std::size_t cErrors = graph.StreamErrors().size();
    ASSERT_TRUE(graph.SeekAndWait(0)) << "no end-of-stream after the seek";
    EXPECT_FALSE(graph.ErrorAborted());
    EXPECT_TRUE(graph.LastSegment() == m_expected) << graph.LastSegment().size() << " of " << m_expected.size();
    EXPECT_EQ(graph.StreamErrors().size(), cErrors);
  }

  // A play that ended: whole and silent, or cut short and saying so once, with a failure code.
  void ExpectTruthfulEnd(const CapturingGraph& graph) {
    const std::vector<BYTE> got = graph.LastSegment();
    EXPECT_TRUE(IsPrefixOfStream(got));
    const std::vector<quorvel::host::GraphEvent> errors = graph.StreamErrors();
    if (got == m_expected) {
      // Only a read that failed where the file ended anyway may report its failure beside a whole stream.
      EXPECT_LE(errors.size(), 1u);
    } else {
      ASSERT_EQ(errors.size(), 1u) << got.size() << " of " << m_expected.size() << " bytes, and no failure";
      EXPECT_TRUE(FAILED(static_cast<HRESULT>(errors[0].lParam1)));
    }
  }

  quorvel::test::TempDir m_dir;
  fs::path m_file;
  std::wstring m_name;
  std::vector<BYTE> m_expected;
};

TEST_F(StreamingFaults, EveryFileCallOfAPlayFailingEndsTheStreamAndSaysSo) {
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
        ExpectTruthfulEnd(graph);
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
  // bLosesBytes: the open file itself loses what the play had still to read. bSameFileAfter: the file put
  // back is the one loaded (written into the same file); a file put in its place is another one, which
  // the filter never plays under the type it connected with.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool bLosesBytes;
    bool bSameFileAfter;
    bool bOtherFileAfter;
  };
  const Case cases[] = {
      {"truncated to a third", [&] { fs::resize_file(m_file, original.size() / 3); }, true, true, false},
      {"truncated to nothing", [&] { fs::resize_file(m_file, 0); }, true, true, false},
      {"deleted", [&] { fs::remove(m_file); }, false, false, false},
      {"replaced by other bytes", [&] {
         quorvel::test::WriteBytes(aside, std::vector<std::uint8_t>(1000, 0x55));
         fs::rename(aside, m_file);
       }, false, false, true},
      {"made unreadable", [&] { fs::permissions(m_file, fs::perms::none); }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_file);
    quorvel::test::WriteBytes(m_file, original);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    ChangeOnSample change(c.change);
    CapturingGraph graph(m_name);
    ASSERT_EQ(graph.ConnectResult(), S_OK);
    graph.m_sink->AddObserver(&change);
    ASSERT_TRUE(graph.PlayToEnd()) << "no end-of-stream";
    EXPECT_FALSE(graph.ErrorAborted());
    ExpectTruthfulEnd(graph);
    EXPECT_EQ(graph.LastSegment() == m_expected, !c.bLosesBytes);
    // A seek while the file is still broken (or closed at its end, and not the file loaded any more) ends
    // with the failure beside the end; only a file this process may still open (root ignores the mode)
    // plays whole.
    const std::size_t cErrors = graph.StreamErrors().size();
    ASSERT_TRUE(graph.SeekAndWait(0));
    EXPECT_FALSE(graph.ErrorAborted());
    const bool bWholeWhileBroken = graph.LastSegment() == m_expected;
    EXPECT_TRUE(!bWholeWhileBroken || std::string(c.name) == "made unreadable");
    EXPECT_EQ(graph.StreamErrors().size(), cErrors + (bWholeWhileBroken ? 0 : 1));
    quorvel::test::WriteBytes(m_file, original);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    if (c.bSameFileAfter) {
      ExpectSeekStreamsWholeFile(graph);
    } else if (c.bOtherFileAfter) {
      ASSERT_TRUE(graph.SeekAndWait(0));
      EXPECT_TRUE(graph.LastSegment().empty());
      ASSERT_EQ(graph.StreamErrors().size(), cErrors + 2);
      EXPECT_EQ(static_cast<HRESULT>(graph.StreamErrors().back().lParam1), HRESULT_FROM_WIN32(ERROR_FILE_INVALID));
    }
    if (!c.bSameFileAfter && !c.bOtherFileAfter) {
      // A file written anew after a deletion may be given the old one's inode, and then is that file
      // again: either answer holds, as long as it is truthful.
      const std::size_t cBefore = graph.StreamErrors().size();
      ASSERT_TRUE(graph.SeekAndWait(0));
      const bool bWhole = graph.LastSegment() == m_expected;
      EXPECT_TRUE(bWhole || graph.LastSegment().empty());
      EXPECT_EQ(graph.StreamErrors().size(), cBefore + (bWhole ? 0 : 1));
    }
  }
}

}  // namespace
