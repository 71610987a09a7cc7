// A failure caused from outside while Wine's own graph manager plays our pin into a sink of ours: the
// file cut short after Load, and cut short while samples flow. The stream ends with one end-of-stream,
// what arrived is the file's stream up to the cut, and the graph's event queue (IMediaEventEx) holds one
// EC_STREAM_ERROR_STOPPED with the failure's HRESULT and the size the file now has, beside EC_COMPLETE.
// A whole play posts no such event.
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/stream_expect.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvel::wintest {
namespace {

using namespace std::chrono_literals;

const wchar_t kCbrFile[] = L"l3_128k_44100_2.mp3";
constexpr std::size_t kSampleBytes = 8192;

struct GraphEvent {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
};

// Every event the graph queues until EC_COMPLETE (or the timeout). This runtime's GetEvent does not wait
// for its timeout, so the queue is polled.
std::vector<GraphEvent> EventsUntilComplete(IGraphBuilder* graph, std::chrono::milliseconds timeout) {
  std::vector<GraphEvent> events;
  ComPtr<IMediaEventEx> queue = ComPtr<IGraphBuilder>::Share(graph).As<IMediaEventEx>(IID_IMediaEventEx);
  if (!queue) return events;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    GraphEvent e;
    if (queue->GetEvent(&e.code, &e.param1, &e.param2, 0) != S_OK) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    queue->FreeEventParams(e.code, e.param1, e.param2);
    events.push_back(e);
    if (e.code == EC_COMPLETE) break;
  }
  return events;
}

// A private copy of the media file that the test may cut.
class FileCopy {
 public:
  explicit FileCopy(const std::wstring& source) {
    WCHAR wszDir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, wszDir);
    m_path = std::wstring(wszDir) + L"quorvel-cut-" + std::to_wstring(GetCurrentProcessId()) + L".mp3";
    m_bMade = CopyFileW(source.c_str(), m_path.c_str(), FALSE) != FALSE;
  }
  ~FileCopy() { DeleteFileW(m_path.c_str()); }
  bool made() const { return m_bMade; }
  const std::wstring& path() const { return m_path; }

  // Cuts the file to cbSize bytes through a handle of its own, as another program would.
  bool CutTo(ULONGLONG cbSize) const {
    HANDLE hFile = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    LONG high = static_cast<LONG>(cbSize >> 32);
    const bool bCut = SetFilePointer(hFile, static_cast<LONG>(cbSize & 0xFFFFFFFFu), &high, FILE_BEGIN) !=
                          INVALID_SET_FILE_POINTER &&
                      SetEndOfFile(hFile) != FALSE;
    CloseHandle(hFile);
    return bCut;
  }

 private:
  std::wstring m_path;
  bool m_bMade = false;
};

enum class Cut { None, AfterLoad, WhilePlaying };

TEST(GraphFailure, AFileCutShortIsReportedInTheGraphBesideOneEndOfStream) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  const std::vector<std::uint8_t> original = ReadHostFile(MediaPath(kCbrFile));
  const std::size_t firstFrame = Id3TagEnd(original);
  ASSERT_GT(original.size(), firstFrame + 5 * kSampleBytes) << "the cut must leave samples to come";
  // Inside the fourth sample, so that the cut always lies ahead of a worker that a paced sink holds back.
  const ULONGLONG cbCut = firstFrame + 3 * kSampleBytes + 1000;

  struct Case {
    const char* name;
    Cut cut;
    DWORD dwReceiveDelayMicroseconds;
  };
  const Case cases[] = {
      {"whole play", Cut::None, 0},
      {"cut after Load", Cut::AfterLoad, 0},
      // Each delivery waits 250 ms: the worker is still near the start when the cut comes.
      {"cut while playing", Cut::WhilePlaying, 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileCopy copy(MediaPath(kCbrFile));
    ASSERT_TRUE(copy.made());
    WineGraph graph;
    ASSERT_EQ(graph.status(), S_OK);
    ASSERT_EQ(graph.Load(copy.path()), S_OK);
    CaptureSink* sink = graph.AddSink(IsMpegAudioType, L"Sink", c.dwReceiveDelayMicroseconds);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(graph.graph()->ConnectDirect(graph.SourcePin().Get(), sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.SetNoClock(), S_OK);
    if (c.cut == Cut::AfterLoad) ASSERT_TRUE(copy.CutTo(cbCut));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    if (c.cut == Cut::WhilePlaying) {
      ASSERT_TRUE(sink->WaitForSamples(1, 20s));
      ASSERT_TRUE(copy.CutTo(cbCut));
    }
    ASSERT_TRUE(sink->WaitForEndOfStream(1, 30s)) << "no end-of-stream";
    const std::vector<GraphEvent> events = EventsUntilComplete(graph.graph(), 20s);
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));

    const CaptureRecord r = sink->Snapshot();
    EXPECT_EQ(r.end_of_streams, 1);
    const auto errors = std::count_if(events.begin(), events.end(), [](const GraphEvent& e) {
      return e.code == EC_STREAM_ERROR_STOPPED;
    });
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const GraphEvent& e) { return e.code == EC_COMPLETE; }), 1)
        << "the graph completes once";
    const std::size_t cbStream = (c.cut == Cut::None ? original.size() : cbCut) - firstFrame;
    // A worker held back far longer than the sink's pace may have read a sample past the cut before it.
    if (c.cut == Cut::WhilePlaying) {
      ASSERT_GE(r.bytes.size(), cbStream);
      ASSERT_LE(r.bytes.size(), original.size() - firstFrame);
    } else {
      ASSERT_EQ(r.bytes.size(), cbStream) << "what arrived is the stream up to the end of what the file holds";
    }
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), original.begin() + firstFrame));
    if (c.cut == Cut::None) {
      EXPECT_EQ(errors, 0) << "a whole play reports no failure";
      continue;
    }
    ASSERT_EQ(errors, 1) << "one failure beside the end";
    const GraphEvent& e =
        *std::find_if(events.begin(), events.end(), [](const GraphEvent& g) { return g.code == EC_STREAM_ERROR_STOPPED; });
    EXPECT_EQ(static_cast<HRESULT>(e.param1), HRESULT_FROM_WIN32(ERROR_FILE_INVALID));
    EXPECT_EQ(static_cast<ULONGLONG>(e.param2), cbCut) << "the size the file now has";
  }
}

}  // namespace
}  // namespace quorvel::wintest
