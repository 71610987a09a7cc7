// The pin in a graph: real connections to the host's sink for each kind of stream, the worker thread
// pushing the file to end-of-stream, and what seeking, stops and rates make the worker do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_playback.h"
#include "host/pin_connection.h"

namespace quorvel::test {
namespace {

// What GetDuration reports in keep-stop mode as long as no stop has been set.
constexpr REFERENCE_TIME kNoDuration = 0x3FFFFFFFFFFFFFFF;

// Where the constant-bitrate reader puts a time: whole seconds times the file's average bytes per second.
size_t CbrPosition(size_t fileBytes, unsigned bytesPerSecond, REFERENCE_TIME rt) {
  // All divisions drop their remainders, and their order matters. For 166800 bytes at 16000 per
  // second the file has 10 whole seconds, so 5 s lies at 5 * 166800 / 10 = 83400, not at 5 * 16000
  // = 80000. A fraction of a second in rt is ignored. The file must hold at least one whole
  // second, or the divisor is 0.
  return static_cast<size_t>(rt / 10000000) * fileBytes / (fileBytes / bytesPerSecond);
}

std::vector<BYTE> Tail(const std::filesystem::path& file, size_t from) {
  const std::vector<std::uint8_t> all = ReadBytes(file);
  // A start beyond the end is pulled back to the file's size and gives an empty result.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// The part of a trace after the last flush: what the last pushing period delivered.
std::string AfterLastFlush(const std::string& trace) {
  // The trailing blank means a flush counts only when another event follows it. A trace without
  // such a flush is returned whole.
  const std::string mark = "EndFlush ";
  const size_t at = trace.rfind(mark);
  return at == std::string::npos ? trace : trace.substr(at + mark.size());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MpegSourceGraph, ConnectsToTheSinkForEachKindOfStream) {
  TempDir dir;
  WriteFrames(dir / "l3.mp3", kMpeg1L3_128k_44100, 40);
  WriteFrames(dir / "l2.mp2", kMpeg1L2_192k_48000, 40);
  WriteFrames(dir / "l1.mp1", kMpeg1L1_384k_32000, 40);
  WriteFrames(dir / "m2l3.mp3", kMpeg2L3_64k_22050_Mono, 40);
  WriteFrames(dir / "m2l2.mp2", kMpeg2L2_64k_22050, 40);
  const CMediaType pcm = PcmType(44100, 2, 16);
  const CMediaType layer3 = TypeOf(MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx);

  struct Case {
    const char* name;
    const char* file;
    const AM_MEDIA_TYPE* pmtLoad;
    host::SinkOptions sink;
    const AM_MEDIA_TYPE* pmtProposed;  // what the sink proposes, if anything
    bool connects;
    GUID subtype;
    LONG cbBuffer, cbAlign;
    bool usesSinksAllocator;
  };
  // The first field says whether the sink offers an allocator, the second limits the buffer size
  // it grants; 0 sets no limit, as the 8192 and 44100 byte rows show.
  const host::SinkOptions offers{true, 0};
  const host::SinkOptions refuses{false, 0};
  const host::SinkOptions grantsLess{true, 4096};
  // A missing allocator or a grant of 4096 bytes does not prevent the connection: it is made with
  // another allocator that provides the full 8192. MPEG-2 Layer II has no type to offer, so it
  // connects only when the sink proposes one that the pin accepts.
  const Case cases[] = {
      {"MPEG-1 Layer III", "l3.mp3", nullptr, offers, nullptr, true, SubtypeOfTag(0x55), 8192, 1, true},
      {"MPEG-1 Layer II", "l2.mp2", nullptr, offers, nullptr, true, SubtypeOfTag(0x50), 8192, 1, true},
      {"MPEG-1 Layer I", "l1.mp1", nullptr, offers, nullptr, true, SubtypeOfTag(0x50), 8192, 1, true},
      {"MPEG-2 Layer III", "m2l3.mp3", nullptr, offers, nullptr, true, SubtypeOfTag(0x55), 8192, 1, true},
      {"PCM 44100 Hz stereo 16-bit", "l3.mp3", &pcm, offers, nullptr, true, MEDIASUBTYPE_PCM, 44100, 4, true},
      {"sink without allocator", "l3.mp3", nullptr, refuses, nullptr, true, SubtypeOfTag(0x55), 8192, 1, false},
      {"sink granting 4096 bytes", "l3.mp3", nullptr, grantsLess, nullptr, true, SubtypeOfTag(0x55), 8192, 1,
       false},
      {"MPEG-2 Layer II, no type of ours", "m2l2.mp2", nullptr, offers, nullptr, false, GUID_NULL, 0, 0, false},
      {"MPEG-2 Layer II, the sink proposes 0x55", "m2l2.mp2", nullptr, offers, &layer3, true, SubtypeOfTag(0x55),
       8192, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackOptions options;
    options.sink = c.sink;
    options.pmtLoad = c.pmtLoad;
    Playback playback(dir / c.file, options);
    // The sink's proposal has to be in place before Connect, which is where the types are
    // negotiated.
    if (c.pmtProposed != nullptr) ASSERT_EQ(playback.m_sink->SetProposedTypes(c.pmtProposed, 1), S_OK);
    const HRESULT hr = playback.Connect();
    if (!c.connects) {
      EXPECT_TRUE(FAILED(hr));
      ComPtr<IPin> peer;
      // A failed attempt must leave the pin free, with no peer remembered.
      EXPECT_EQ(playback.m_pin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(playback.m_pin->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype));
    // ConnectionMediaType hands out a format block that the caller must free. The subtype check
    // above is not fatal, so this line is reached even when it fails.
    FreeMediaType(mt);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(playback.m_sink->GetAllocatorProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 4);
    EXPECT_EQ(props.cbBuffer, c.cbBuffer);
    EXPECT_EQ(props.cbAlign, c.cbAlign);
    EXPECT_EQ(playback.m_sink->UsesOfferedAllocator(), c.usesSinksAllocator);
  }
}

TEST(MpegSourceGraph, PushesTheFileFromTheFirstFrameToEndOfStream) {
  TempDir dir;
  // Two full samples and 417 bytes, behind 300 bytes that hold no frame.
  WriteFrames(dir / "frames.mp3", kMpeg1L3_128k_44100, 40, false, 121);
  // 40 frames of 417 bytes and 121 more make 16801 bytes, that is 2 * 8192 + 417. At 16000 bytes
  // per second 8192 bytes last 5120000 units and 417 bytes last 260625, which gives the sample
  // times expected below.
  std::vector<std::uint8_t> bytes(300, 0);
  const std::vector<std::uint8_t> frames = ReadBytes(dir / "frames.mp3");
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  WriteBytes(dir / "a.mp3", bytes);

  Playback playback(dir / "a.mp3");
  ASSERT_EQ(playback.Connect(), S_OK);
  ASSERT_TRUE(playback.PlayToEnd());
  // The segment's stop is the duration in whole seconds, 1 s, yet the samples run on to 1.05 s:
  // without keep-stop the default stop does not cut the file short. The read that finds the end
  // gives an empty sample whose start and stop are equal.
  EXPECT_EQ(playback.Trace(),
            "NewSegment(0,10000000,1) Sample(0-5120000,8192,D) Sample(5120000-10240000,8192) "
            "Sample(10240000-10500625,417) Sample(10500625-10500625,0) EndOfStream");
  const auto segments = playback.m_bytes.Segments();
  ASSERT_EQ(segments.size(), 1u);
  // The 300 leading zeros are absent, while the 121 bytes after the last whole frame are
  // delivered.
  EXPECT_EQ(segments[0].bytes, frames);
  LONG code = 0;
  ASSERT_TRUE(playback.m_graph->WaitForCompletion(10000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  // The end of the file closed it.
  EXPECT_TRUE(std::filesystem::remove(dir / "a.mp3"));
}

TEST(MpegSourceGraph, PcmStreamsTheFileFromItsFirstByteInQuarterSeconds) {
  TempDir dir;
  std::vector<std::uint8_t> bytes(20000);
  // The pattern repeats after 256 bytes. 8000 is not a multiple of that, so data from a wrong
  // offset such as the file's start would not match the comparison after the seek.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  WriteBytes(dir / "a.pcm", bytes);
  const CMediaType pcm = PcmType(8000, 1, 8);  // 8000 bytes per second
  PlaybackOptions options;
  options.pmtLoad = &pcm;
  Playback playback(dir / "a.pcm", options);
  ASSERT_EQ(playback.Connect(), S_OK);
  ASSERT_TRUE(playback.PlayToEnd());
  // Buffers of a quarter second, 2000 bytes; ten of them, the empty one, then the end.
  std::string expected = "NewSegment(0,20000000,1)";
  // 20000 bytes last 2.5 s, so the samples end at 25000000 although the segment's stop is 2 s, the
  // duration in whole seconds. Only the first sample is marked as a discontinuity.
  for (REFERENCE_TIME i = 0; i < 10; ++i) {
    expected += " Sample(" + std::to_string(i * 2500000) + "-" + std::to_string((i + 1) * 2500000) + ",2000" +
                (i == 0 ? ",D)" : ")");
  }
  expected += " Sample(25000000-25000000,0) EndOfStream";
  EXPECT_EQ(playback.Trace(), expected);
  EXPECT_EQ(playback.m_bytes.Segments().at(0).bytes, bytes);

  // A start of 1 s lies 8000 bytes into the file.
  playback.ClearRecords();
  // PCM positions come straight from the byte rate. CbrPosition would give 1 * 20000 / 2 = 10000
  // here, so it must not be used for this expectation.
  REFERENCE_TIME start = 10000000;
  ASSERT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_TRUE(playback.WaitForEnd());
  EXPECT_EQ(playback.m_bytes.Segments().back().bytes, Tail(dir / "a.pcm", 8000));
}

TEST(MpegSourceGraph, FileGoneBeforeThePauseEndsTheStreamWithoutError) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  Playback playback(dir / "a.mp3");
  ASSERT_EQ(playback.Connect(), S_OK);
  // The file can be removed while the pin is connected; it is needed again when the worker starts.
  std::filesystem::remove(dir / "a.mp3");
  ASSERT_TRUE(playback.PlayToEnd());
  // The segment still carries the duration found at load. There is no empty sample here, since no
  // read ever met an end of file.
  EXPECT_EQ(playback.Trace(), "NewSegment(0,10000000,1) EndOfStream");
  LONG code = 0;
  ASSERT_TRUE(playback.m_graph->WaitForCompletion(10000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
}

// What a change after the end of the stream makes the idle worker do.
TEST(MpegSourceGraph, ChangesRestartTheWorkerWithANewSegment) {
  TempDir dir;
  // 166800 bytes, 10 whole seconds: 20 samples of 8192 bytes and one of 2960, 104250000 units in all.
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);
  const std::filesystem::path file = dir / "a.mp3";

  struct Case {
    const char* name;
    REFERENCE_TIME start;  // -1: none given
    REFERENCE_TIME stop;   // -1: none given
    double rate;           // 0: none set
    bool waitForEnd;
    std::string lastPeriod;  // what follows the last flush
    size_t flushes;
    size_t dataFrom;  // byte where the last segment's data begins (when it has any)
  };
  // Sample times restart at 0 after a seek, and the segment carries the new start. A stop does not
  // cut a sample: at 2 s the third ends at 1.536 s, so a fourth is sent and reaches 2.048 s. A new
  // rate leaves the file position at the end, so just the segment and the end follow.
  const Case cases[] = {
      {"start at 5 s", 50000000, -1, 0, true,
       "NewSegment(50000000,100000000,1) Sample(0-5120000,8192,D) Sample(5120000-10240000,8192)", 1,
       CbrPosition(166800, 16000, 50000000)},
      {"stop before the position: one restart, no data", -1, 20000000, 0, true,
       "NewSegment(0,20000000,1) EndOfStream", 1, 0},
      {"stop after the position: no restart", -1, 200000000, 0, false, "", 0, 0},
      {"rate 2: a new segment, and the end again: nothing more to read", -1, -1, 2.0, true,
       "NewSegment(0,100000000,2) EndOfStream", 1, 0},
      {"start and stop: stop first, then start", 0, 20000000, 0, true,
       "NewSegment(0,20000000,1) Sample(0-5120000,8192,D) Sample(5120000-10240000,8192) "
       "Sample(10240000-15360000,8192) Sample(15360000-20480000,8192) EndOfStream",
       2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playback playback(file);
    ASSERT_EQ(playback.Connect(), S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    // The worker has finished the file by now, so what is recorded from here on comes from the
    // change alone.
    playback.ClearRecords();

    REFERENCE_TIME start = c.start, stop = c.stop;
    if (c.rate != 0) {
      EXPECT_EQ(playback.m_seeking->SetRate(c.rate), S_OK);
    } else {
      EXPECT_EQ(playback.m_seeking->SetPositions(c.start >= 0 ? &start : nullptr,
                                                 c.start >= 0 ? AM_SEEKING_AbsolutePositioning : 0,
                                                 c.stop >= 0 ? &stop : nullptr,
                                                 c.stop >= 0 ? AM_SEEKING_AbsolutePositioning : 0),
                S_OK);
    }
    // The case without a restart produces no second end, so waiting for one would fail.
    if (c.waitForEnd) ASSERT_TRUE(playback.WaitForEnd());
    const std::string trace = playback.Trace();
    EXPECT_EQ(Count(trace, "BeginFlush"), c.flushes) << trace;
    // Only the beginning is compared, because the start case lists two samples of many. An empty
    // expectation passes for any trace; there the flush count of 0 is the real check.
    EXPECT_EQ(AfterLastFlush(trace).substr(0, c.lastPeriod.size()), c.lastPeriod) << trace;
    if (c.waitForEnd) EXPECT_EQ(trace.substr(trace.size() - 11), "EndOfStream");
    // 0 skips the byte comparison, also in the last case, where the trace alone shows the four
    // samples.
    if (c.dataFrom != 0) {
      EXPECT_EQ(playback.m_bytes.Segments().back().bytes, Tail(file, c.dataFrom));
    }
  }
}

TEST(MpegSourceGraph, StoppedGraphKeepsTheStreamPositionAndTakesNewStarts) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);
  const std::filesystem::path file = dir / "a.mp3";
  Playback playback(file);
  ASSERT_EQ(playback.Connect(), S_OK);
  ASSERT_TRUE(playback.PlayToEnd());

  // Run again without a seek: the clock starts from 0, the file goes on where it ended.
  ASSERT_EQ(playback.m_graph->Stop(), S_OK);
  playback.ClearRecords();
  ASSERT_TRUE(playback.PlayToEnd());
  // Stopping does not rewind the file: the one sample is empty because the first read already
  // meets the end.
  EXPECT_EQ(playback.Trace(), "NewSegment(0,100000000,1) Sample(0-0,0,D) EndOfStream");

  // A seek while stopped touches no thread; the next run streams from there.
  ASSERT_EQ(playback.m_graph->Stop(), S_OK);
  playback.ClearRecords();
  REFERENCE_TIME start = 30000000;
  EXPECT_EQ(playback.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  // No flush and no segment are recorded until the graph runs again.
  EXPECT_EQ(playback.Trace(), "");
  ASSERT_TRUE(playback.PlayToEnd());
  const std::string prefix = "NewSegment(30000000,100000000,1) Sample(0-5120000,8192,D) Sample(5120000-";
  EXPECT_EQ(playback.Trace().substr(0, prefix.size()), prefix);
  // 3 s lies at 3 * 166800 / 10 = 50040 bytes.
  EXPECT_EQ(playback.m_bytes.Segments().at(0).bytes, Tail(file, CbrPosition(166800, 16000, start)));
}

TEST(MpegSourceGraph, KeepStopHonoursAStopSetBeforeThePause) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);
  PlaybackOptions options;
  options.keepStop = true;
  Playback playback(dir / "a.mp3", options);
  ASSERT_EQ(playback.Connect(), S_OK);
  REFERENCE_TIME rt = 0;
  EXPECT_EQ(playback.m_seeking->GetDuration(&rt), S_OK);
  EXPECT_EQ(rt, kNoDuration);
  REFERENCE_TIME stop = 10000000;
  EXPECT_EQ(playback.m_seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  // The stop was set before the worker existed, so the trace has no flush. Two samples reach 1.024
  // s, past the stop of 1 s, and no empty sample follows because the file's end was not met.
  ASSERT_TRUE(playback.PlayToEnd());
  EXPECT_EQ(playback.Trace(),
            "NewSegment(0,10000000,1) Sample(0-5120000,8192,D) Sample(5120000-10240000,8192) EndOfStream");
}

TEST(MpegSourceGraph, FilterReleasedWhilePausedStopsItsWorker) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);
  // The result is kept because CoUninitialize may only balance a call that succeeded. The inner
  // block makes sure that sink, source and pin are released before it runs.
  HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ComPtr<host::CSinkFilter> sink;
    ASSERT_EQ(host::CSinkFilter::Create({}, sink.Put()), S_OK);
    ComPtr<IBaseFilter> source = LoadedFilter(dir / "a.mp3");
    ComPtr<IPin> pin = OutputPin(source.Get());
    ASSERT_EQ(host::ConnectPins(pin.Get(), sink->InputPin(), nullptr), S_OK);
    // Pausing the source on its own, without a graph, starts the worker that the releases below
    // have to stop.
    ASSERT_EQ(source->Pause(), S_OK);
    // The sink lets go of the pin; the last reference to the paused filter goes with the pin's.
    ASSERT_EQ(sink->InputPin()->Disconnect(), S_OK);
    pin.Reset();
    source.Reset();
  }
  // The worker closed the file on its way out.
  EXPECT_TRUE(std::filesystem::remove(dir / "a.mp3"));
  if (SUCCEEDED(hrCom)) CoUninitialize();
}

}  // namespace
}  // namespace quorvel::test
