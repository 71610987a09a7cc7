// The worker's hooks, driven one by one from the test's thread as the worker would call them: sample
// bytes and times, the end of the stream, reopening, the stop position, and what seeking changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "filter_test_support.h"

namespace quorvel::test {
namespace {

constexpr REFERENCE_TIME kNoDuration = 0x3FFFFFFFFFFFFFFF;

// One pin of a loaded filter and the file behind it, driven hook by hook.
class Worker {
 public:
  Worker(const std::filesystem::path& file, bool keepStop = false, const AM_MEDIA_TYPE* pmt = nullptr)
      : m_file(file) {
    m_filter = NewFilter();
    ComPtr<IMpegSourceControl> control;
    EXPECT_EQ(m_filter->QueryInterface(IID_IMpegSourceControl, control.PutVoid()), S_OK);
    control->SetKeepStop(keepStop);
    control->SetHighPriority(false);
    EXPECT_EQ(FileSource(m_filter.Get())->Load(Wide(file).c_str(), pmt), S_OK);
    m_pin = OutputPin(m_filter.Get());
    m_stream = Stream(m_pin.Get());
    EXPECT_EQ(m_pin->QueryInterface(IID_IMediaSeeking, m_seeking.PutVoid()), S_OK);
  }
  ~Worker() { m_stream->OnThreadDestroy(); }

  // One fill of an 8192-byte sample, written as "start-end bytes [D]" or "end" for S_FALSE.
  std::string Fill(std::vector<BYTE>* pData = nullptr) {
    FakeSample sample(8192);
    const HRESULT hr = m_stream->FillBuffer(&sample);
    if (hr == S_FALSE) return "end";
    EXPECT_EQ(hr, S_OK);
    std::ostringstream out;
    out << sample.m_start << "-" << sample.m_end << " " << sample.m_length << (sample.m_discontinuity ? " D" : "");
    if (pData != nullptr) pData->assign(sample.m_buffer.begin(), sample.m_buffer.begin() + sample.m_length);
    return out.str();
  }
  std::vector<std::string> FillAll(std::vector<BYTE>* pData = nullptr) {
    std::vector<std::string> trace;
    for (int i = 0; i < 1000; ++i) {
      std::vector<BYTE> data;
      trace.push_back(Fill(&data));
      if (pData != nullptr) pData->insert(pData->end(), data.begin(), data.end());
      if (trace.back() == "end") break;
    }
    return trace;
  }
  void StartThread() {
    EXPECT_EQ(m_stream->OnThreadCreate(), S_OK);
    StartPeriod();
  }
  // Not connected: the new segment can't be delivered, which the worker ignores.
  void StartPeriod() { EXPECT_EQ(m_stream->OnThreadStartPlay(), VFW_E_NOT_CONNECTED); }
  void EndThread() { EXPECT_EQ(m_stream->OnThreadDestroy(), S_OK); }
  HRESULT SetPositions(REFERENCE_TIME* pStart, DWORD startFlags, REFERENCE_TIME* pStop, DWORD stopFlags) {
    return m_seeking->SetPositions(pStart, startFlags, pStop, stopFlags);
  }
  std::pair<REFERENCE_TIME, REFERENCE_TIME> Positions() {
    REFERENCE_TIME start = -1, stop = -1;
    EXPECT_EQ(m_seeking->GetPositions(&start, &stop), S_OK);
    return {start, stop};
  }

  std::filesystem::path m_file;
  ComPtr<IBaseFilter> m_filter;
  ComPtr<IPin> m_pin;
  CMpegSourceStream* m_stream = nullptr;
  ComPtr<IMediaSeeking> m_seeking;
};

std::vector<BYTE> FileBytes(const std::filesystem::path& file, size_t from, size_t count) {
  const std::vector<std::uint8_t> all = ReadBytes(file);
  from = std::min(from, all.size());
  count = std::min(count, all.size() - from);
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Where the constant-bitrate reader puts a time: whole seconds times the file's average bytes per second.
size_t CbrPosition(size_t fileBytes, size_t firstFrame, unsigned bytesPerSecond, REFERENCE_TIME rt) {
  const size_t d = fileBytes - firstFrame;
  const size_t seconds = d / bytesPerSecond;
  return firstFrame + static_cast<size_t>(rt / 10000000) * d / seconds;
}

TEST(MpegSourceStreaming, SamplesCarryTheFileWithTheirTimesToTheEnd) {
  TempDir dir;
  // Two full samples and 417 bytes: 16801 bytes at 16000 bytes per second.
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40, false, 121);
  Worker worker(dir / "a.mp3");
  worker.StartThread();
  std::vector<BYTE> data;
  // 8192 bytes play 0.512 s; 417 bytes 0.0260625 s; the read that meets the end gives an empty sample.
  const std::vector<std::string> expected = {"0-5120000 8192 D", "5120000-10240000 8192",
                                             "10240000-10500625 417", "10500625-10500625 0", "end"};
  EXPECT_EQ(worker.FillAll(&data), expected);
  EXPECT_EQ(data, ReadBytes(dir / "a.mp3"));
  // The end of the file closes it.
  EXPECT_TRUE(std::filesystem::remove(dir / "a.mp3"));
  EXPECT_EQ(worker.Fill(), "end");
  worker.EndThread();
}

TEST(MpegSourceStreaming, StreamStartsAtTheFirstFrame) {
  TempDir dir;
  std::vector<std::uint8_t> bytes(1000, 0x00);  // leading junk without a frame pair
  WriteFrames(dir / "frames.mp3", kMpeg1L3_128k_44100, 30);
  const std::vector<std::uint8_t> frames = ReadBytes(dir / "frames.mp3");
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  WriteBytes(dir / "a.mp3", bytes);
  Worker worker(dir / "a.mp3");
  worker.StartThread();
  std::vector<BYTE> data;
  worker.FillAll(&data);
  EXPECT_EQ(data, frames);
}

TEST(MpegSourceStreaming, FileThatCannotBeReopenedEndsTheStreamAtOnce) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  WriteFrames(dir / "b.mp3", kMpeg1L3_128k_44100, 40);
  Worker gone(dir / "a.mp3");
  Worker notMpeg(dir / "b.mp3");
  std::filesystem::remove(dir / "a.mp3");
  WriteBytes(dir / "b.mp3", std::vector<std::uint8_t>(5000, 'x'));
  for (Worker* worker : {&gone, &notMpeg}) {
    worker->StartThread();
    EXPECT_EQ(worker->Fill(), "end");
    // It stays closed and is tried again at the next fill.
    EXPECT_EQ(worker->Fill(), "end");
    worker->EndThread();
  }
  EXPECT_TRUE(std::filesystem::remove(dir / "b.mp3"));
}

TEST(MpegSourceStreaming, StopAndRestartContinuesTheFileWithTimesFromZero) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 200);  // 83400 bytes, 5 whole seconds
  Worker worker(dir / "a.mp3");
  worker.StartThread();
  EXPECT_EQ(worker.Fill(), "0-5120000 8192 D");
  EXPECT_EQ(worker.Fill(), "5120000-10240000 8192");
  worker.EndThread();

  // A new thread: the clock starts again, and the file goes on at the very byte where reading stopped
  // (a time would be rounded to the reader's whole seconds and skip or repeat bytes).
  worker.StartThread();
  std::vector<BYTE> data;
  EXPECT_EQ(worker.Fill(&data), "0-5120000 8192 D");
  EXPECT_EQ(data, FileBytes(dir / "a.mp3", 2 * 8192, 8192));
  worker.EndThread();
}

TEST(MpegSourceStreaming, SeekSetsThePositionAndRestartsTheClock) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);  // 166800 bytes, 10 whole seconds
  Worker worker(dir / "a.mp3");
  worker.StartThread();
  EXPECT_EQ(worker.Fill(), "0-5120000 8192 D");

  REFERENCE_TIME start = 50000000;
  EXPECT_EQ(worker.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  worker.StartPeriod();
  std::vector<BYTE> data;
  EXPECT_EQ(worker.Fill(&data), "0-5120000 8192 D");
  EXPECT_EQ(data, FileBytes(dir / "a.mp3", CbrPosition(166800, 0, 16000, start), 8192));
  EXPECT_EQ(worker.Fill(), "5120000-10240000 8192");
  EXPECT_EQ(worker.Positions().first, start) << "the last start set, not the position reached";

  // After the end of the file, a seek reopens it and streams from the new position.
  worker.FillAll();
  start = 0;
  EXPECT_EQ(worker.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  worker.StartPeriod();
  EXPECT_EQ(worker.Fill(&data), "0-5120000 8192 D");
  EXPECT_EQ(data, FileBytes(dir / "a.mp3", 0, 8192));
}

TEST(MpegSourceStreaming, StartBeforeZeroPlaysFromTheFirstFrame) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);  // 166800 bytes, 10 whole seconds
  struct Case {
    const char* name;
    REFERENCE_TIME start;
    std::string first;  // the first fill after the seek
    size_t dataFrom;
  };
  const Case cases[] = {
      {"-5 s", -50000000, "0-5120000 8192 D", 0},
      {"-1 ms", -10000, "0-5120000 8192 D", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker worker(dir / "a.mp3");
    worker.StartThread();
    EXPECT_EQ(worker.Fill(), "0-5120000 8192 D");
    REFERENCE_TIME start = c.start;
    EXPECT_EQ(worker.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    worker.StartPeriod();
    std::vector<BYTE> data;
    EXPECT_EQ(worker.Fill(&data), c.first);
    if (!data.empty()) EXPECT_EQ(data, FileBytes(dir / "a.mp3", c.dataFrom, data.size()));
  }
}

// 0x7FFFFFFFFFFFFFFF is the usual "end of time". The reader can't place a byte that far, but the stream
// position must stay there as bytes are read, not wrap around to before the start.
TEST(MpegSourceStreaming, PositionAtTheEndOfTimeStaysPastEveryStop) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);  // 10 whole seconds
  Worker worker(dir / "a.mp3");
  worker.StartThread();
  REFERENCE_TIME start = 0x7FFFFFFFFFFFFFFF;
  ASSERT_EQ(worker.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  worker.StartPeriod();
  worker.Fill();  // whatever the reader reaches there
  REFERENCE_TIME stop = 10000000;
  ASSERT_EQ(worker.SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  EXPECT_EQ(worker.Fill(), "end") << "the position lies past the stop";
}

TEST(MpegSourceStreaming, StopEndsTheStreamOnlyWhenItLiesBeforeTheDuration) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 200);  // 83400 bytes, 5 whole seconds
  constexpr REFERENCE_TIME kNone = -1;
  struct Case {
    const char* name;
    bool keepStop;
    bool stopBeforeThread;  // else set after the thread started
    REFERENCE_TIME stop;    // kNone: none set
    size_t samples;         // delivered before the end (the empty one included)
    REFERENCE_TIME stopAfter;
  };
  const Case cases[] = {
      // Ten samples of 8192 bytes, one of 1480 and the empty one.
      {"default stop, the duration cut to whole seconds", false, false, kNone, 12, 50000000},
      {"stop at 1 s, set while streaming", false, false, 10000000, 2, 10000000},
      {"stop at one sample, exactly reached", false, false, 5120000, 1, 5120000},
      {"stop at 0", false, false, 0, 0, 0},
      {"stop beyond the duration", false, false, 80000000, 12, 80000000},
      {"stop set while stopped is replaced by the duration", false, true, 10000000, 12, 50000000},
      {"stop set while stopped, keep-stop on", true, true, 10000000, 2, 10000000},
      {"keep-stop on, no stop set", true, true, kNone, 12, kNoDuration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker worker(dir / "a.mp3", c.keepStop);
    REFERENCE_TIME stop = c.stop;
    if (c.stop != kNone && c.stopBeforeThread) {
      EXPECT_EQ(worker.SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    }
    worker.StartThread();
    if (c.stop != kNone && !c.stopBeforeThread) {
      EXPECT_EQ(worker.SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    }
    const std::vector<std::string> trace = worker.FillAll();
    EXPECT_EQ(trace.size(), c.samples + 1);
    EXPECT_EQ(trace.back(), "end");
    EXPECT_EQ(worker.Positions().second, c.stopAfter);
  }
}

TEST(MpegSourceSeeking, SetPositionsFlags) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 200);
  constexpr DWORD Abs = AM_SEEKING_AbsolutePositioning;
  constexpr DWORD Rel = AM_SEEKING_RelativePositioning;
  constexpr DWORD Inc = AM_SEEKING_IncrementalPositioning;
  constexpr DWORD Extra = AM_SEEKING_SeekToKeyFrame;
  struct Case {
    const char* name;
    bool startPtr;
    DWORD startFlags;
    bool stopPtr;
    DWORD stopFlags;
    HRESULT expected;
    REFERENCE_TIME start, stop;  // afterwards; before: 10000000 and 40000000
  };
  const Case cases[] = {
      {"nothing", true, 0, true, 0, S_OK, 10000000, 40000000},
      {"absolute start", true, Abs, false, 0, S_OK, 3000000, 40000000},
      {"relative start", true, Rel, false, 0, S_OK, 13000000, 40000000},
      {"absolute start, key-frame bit ignored", true, Abs | Extra, false, 0, S_OK, 3000000, 40000000},
      {"incremental start", true, Inc, false, 0, E_INVALIDARG, 10000000, 40000000},
      {"start flags without pointer", false, Abs, false, 0, E_POINTER, 10000000, 40000000},
      {"absolute stop", false, 0, true, Abs, S_OK, 10000000, 20000000},
      {"relative stop", false, 0, true, Rel, S_OK, 10000000, 60000000},
      {"incremental stop, after the new start", true, Abs, true, Inc, S_OK, 3000000, 23000000},
      {"stop with an extra bit", false, 0, true, Abs | Extra, E_INVALIDARG, 10000000, 40000000},
      {"stop flags without pointer", false, 0, false, Abs, E_POINTER, 10000000, 40000000},
      {"start and stop, not compared", true, Abs, true, Abs, S_OK, 3000000, 20000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker worker(dir / "a.mp3");
    REFERENCE_TIME start = 10000000, stop = 40000000;
    ASSERT_EQ(worker.SetPositions(&start, Abs, &stop, Abs), S_OK);
    start = 3000000;
    stop = 20000000;
    EXPECT_EQ(worker.SetPositions(c.startPtr ? &start : nullptr, c.startFlags, c.stopPtr ? &stop : nullptr,
                                  c.stopFlags),
              c.expected);
    EXPECT_EQ(worker.Positions(), std::make_pair(c.start, c.stop));
  }
}

TEST(MpegSourceSeeking, RatesCapabilitiesAndFormats) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 200);
  Worker worker(dir / "a.mp3");
  IMediaSeeking* seeking = worker.m_seeking.Get();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct RateCase {
    double rate;
    HRESULT expected;
    double after;
  };
  // 1.0 can be set again after another rate.
  const RateCase rates[] = {{2.0, S_OK, 2.0}, {0.0, E_INVALIDARG, 2.0},  {-1.0, E_INVALIDARG, 2.0},
                            {nan, E_INVALIDARG, 2.0}, {inf, E_INVALIDARG, 2.0}, {-inf, E_INVALIDARG, 2.0},
                            {1.0, S_OK, 1.0}, {0.25, S_OK, 0.25}, {1e-9, S_OK, 1e-9}};
  for (const RateCase& c : rates) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(seeking->SetRate(c.rate), c.expected);
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, c.after);
  }

  DWORD caps = 0;
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  DWORD ask = AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking->CheckCapabilities(&ask), S_FALSE);
  ask = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(seeking->CheckCapabilities(&ask), S_OK);
  REFERENCE_TIME rt = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&rt), E_NOTIMPL);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  EXPECT_EQ(seeking->ConvertTimeFormat(&rt, nullptr, 1234, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(rt, 1234);
  EXPECT_EQ(seeking->ConvertTimeFormat(&rt, &TIME_FORMAT_SAMPLE, 1, nullptr), E_INVALIDARG);
  REFERENCE_TIME earliest = -1, latest = -1;
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 50000000);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
}

}  // namespace
}  // namespace quorvel::test
