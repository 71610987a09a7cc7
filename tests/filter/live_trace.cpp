/*
 * Records what the sink receives while a running stream is sought, re-stopped or changed in rate,
 * and checks the record by rules that hold however the threads interleave. LiveRecorder puts
 * callbacks and the test's own calls into one list. RunLiveTable drives a harness through each
 * case with several seeds, lets Finish wait for the last period's end and stop the graph, and
 * passes the events to CheckLiveRecord. The check works by periods, a period being what follows
 * one new segment, and gives an empty string when every rule holds.
 */
#include "live_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "filter_test_support.h"
#include "support/mpeg_bytes.h"

namespace quorvel::test {

// One lock puts callbacks and test calls in a single order, so an event's index tells what came
// before it.
void LiveRecorder::Add(LiveEvent event) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(std::move(event));
}

void LiveRecorder::OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) {
  LiveEvent e{LiveEvent::Kind::NewSegment};
  e.rtStart = rtStart;
  e.rtStop = rtStop;
  e.dRate = dRate;
  Add(std::move(e));
}

void LiveRecorder::OnSample(const host::SinkSample& sample) {
  LiveEvent e{LiveEvent::Kind::Sample};
  e.rtStart = sample.rtStart;
  e.rtStop = sample.rtEnd;
  e.bDiscontinuity = sample.bDiscontinuity;
  e.bAccepted = sample.bAccepted;
  // The bytes are copied because the record is read long after the callback; a sample without data
  // leaves the vector empty.
  if (sample.pbData != nullptr && sample.cbData > 0) e.bytes.assign(sample.pbData, sample.pbData + sample.cbData);
  Add(std::move(e));
}

void LiveRecorder::OnBeginFlush() { Add(LiveEvent{LiveEvent::Kind::BeginFlush}); }
void LiveRecorder::OnEndFlush() { Add(LiveEvent{LiveEvent::Kind::EndFlush}); }
void LiveRecorder::OnEndOfStream() { Add(LiveEvent{LiveEvent::Kind::EndOfStream}); }
void LiveRecorder::OnComplete() { Add(LiveEvent{LiveEvent::Kind::Complete}); }

void LiveRecorder::MarkCall(const std::string& label) {
  LiveEvent e{LiveEvent::Kind::Call};
  e.label = label;
  Add(std::move(e));
}

std::vector<LiveEvent> LiveRecorder::Events() const {
  std::lock_guard lock(m_mutex);
  // A copy, so the caller can walk the list while the stream goes on adding to it.
  return m_events;
}

size_t LiveRecorder::Count(LiveEvent::Kind kind) const {
  std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (const LiveEvent& e : m_events) n += e.kind == kind ? 1 : 0;
  return n;
}

void LiveRecorder::Clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

std::string DescribeLiveRecord(const std::vector<LiveEvent>& events, const LiveFile&) {
  std::string s;
  char buf[160];
  for (const LiveEvent& e : events) {
    if (!s.empty()) s += ' ';
    switch (e.kind) {
      case LiveEvent::Kind::Call:
        s += "Call(" + e.label + ")";
        break;
      case LiveEvent::Kind::NewSegment:
        std::snprintf(buf, sizeof buf, "NewSegment(%lld,%lld,%g)", static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop), e.dRate);
        s += buf;
        break;
      case LiveEvent::Kind::Sample:
        // Flags follow the size only when there are some: "Sample(0-100,417)" is plain,
        // "Sample(0-100,417,D)" has a discontinuity, and "DR" adds that the sink refused it.
        std::snprintf(buf, sizeof buf, "Sample(%lld-%lld,%zu%s%s%s)", static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop), e.bytes.size(),
                      e.bDiscontinuity || !e.bAccepted ? "," : "", e.bDiscontinuity ? "D" : "",
                      e.bAccepted ? "" : "R");
        s += buf;
        break;
      case LiveEvent::Kind::BeginFlush:
        s += "BeginFlush";
        break;
      case LiveEvent::Kind::EndFlush:
        s += "EndFlush";
        break;
      case LiveEvent::Kind::EndOfStream:
        s += "EndOfStream";
        break;
      case LiveEvent::Kind::Complete:
        s += "Complete";
        break;
    }
  }
  return s;
}

namespace {

using Kind = LiveEvent::Kind;

// Collects every broken rule instead of stopping at the first. In its indexes and offsets SIZE_MAX
// stands for none or unknown.
struct Checker {
  const std::vector<LiveEvent>& events;
  const LiveFile& file;
  std::ostringstream problems;

  void Fail(size_t at, const std::string& what) { problems << "event " << at << ": " << what << "\n"; }

  bool BytesAt(size_t offset, const std::vector<BYTE>& bytes) const {
    // The offset is checked first, so the subtraction cannot wrap. An offset equal to the file
    // size is valid for an empty sample, and memcmp is not reached without bytes.
    return offset <= file.bytes.size() && bytes.size() <= file.bytes.size() - offset &&
           (bytes.empty() || std::memcmp(file.bytes.data() + offset, bytes.data(), bytes.size()) == 0);
  }

  // Finds the last segment, flush and call, walks all events with the state of the current period,
  // and finally holds the last period against the expected end.
  void Run(const ExpectedEnd& end) {
    size_t iLastSegment = SIZE_MAX, iLastFlush = SIZE_MAX, iLastCall = SIZE_MAX;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Kind::NewSegment) iLastSegment = i;
      if (events[i].kind == Kind::EndFlush) iLastFlush = i;
      if (events[i].kind == Kind::Call) iLastCall = i;
    }
    // The closing checks index the last segment, so a record without one ends here.
    if (iLastSegment == SIZE_MAX) {
      Fail(0, "no new segment at all");
      return;
    }

    // Period by period.
    size_t nextOffset = SIZE_MAX;        // the byte behind the last sample read, once known
    REFERENCE_TIME rtLastEnd = 0;        // end stamp of the last sample read
    bool bHaveLast = false;
    size_t iCall = SIZE_MAX;             // the latest call so far
    size_t iSegment = SIZE_MAX;          // the current period's segment
    size_t cSamples = 0, cEnds = 0;      // in the current period
    REFERENCE_TIME rtPeriodLastEnd = 0, rtPeriodLastStart = 0;
    bool bAtFileEnd = false;
    bool bEndOpen = false;  // an end of stream not completed yet
    for (size_t i = 0; i < events.size(); ++i) {
      const LiveEvent& e = events[i];
      switch (e.kind) {
        case Kind::Call:
          iCall = i;
          break;
        case Kind::NewSegment:
          iSegment = i;
          // Only the counts restart. The last end stamp and the next offset live on, because a new
          // period may continue the clock and the bytes of the one before.
          cSamples = cEnds = 0;
          // A period that reads on from the end of the file has nothing to read.
          bAtFileEnd = nextOffset == file.bytes.size();
          break;
        case Kind::BeginFlush:
          bEndOpen = false;  // an end not completed yet is taken back
          break;
        case Kind::EndFlush:
          break;
        case Kind::Complete:
          if (!bEndOpen) Fail(i, "a completion without an end of stream of its own");
          bEndOpen = false;
          break;
        case Kind::Sample: {
          if (iSegment == SIZE_MAX) {
            Fail(i, "a sample before any new segment");
            break;
          }
          if (cEnds != 0) Fail(i, "a sample after the period's end of stream");
          const LiveEvent& seg = events[iSegment];
          size_t offset;
          if (cSamples == 0) {
            if (!e.bDiscontinuity) Fail(i, "the period's first sample has no discontinuity mark");
            // A first stamp of 0 means the stream was repositioned, so the bytes must start where
            // the segment's start time maps to: after a seek to 5 s, at the file position of 5 s.
            // Any other stamp means that only the stop or the rate changed, and reading must go on
            // without a gap.
            if (e.rtStart == 0) {
              offset = file.positionOf(seg.rtStart);
            } else {
              // The clock goes on: so must the bytes.
              if (!bHaveLast || e.rtStart != rtLastEnd) Fail(i, "a period's first stamp neither 0 nor the clock's");
              offset = nextOffset;
            }
          } else {
            if (e.bDiscontinuity) Fail(i, "a discontinuity mark inside a period");
            if (e.rtStart != rtPeriodLastEnd) Fail(i, "a stamp that does not follow the one before");
            offset = nextOffset;
          }
          if (e.rtStop < e.rtStart) Fail(i, "a sample that ends before it starts");
          // The check above admits a sample of no length, but one following it fails here: after
          // 0-0 the next would start at 0 again.
          if (cSamples != 0 && e.rtStart <= rtPeriodLastStart) Fail(i, "stamps that do not increase");
          rtPeriodLastStart = e.rtStart;
          if (offset == SIZE_MAX || !BytesAt(offset, e.bytes)) {
            Fail(i, "bytes that are not the file's at " + std::to_string(offset));
            // After a mismatch the place in the file is unknown, so later samples are reported too
            // until a period starting at stamp 0 gives a new offset.
            offset = SIZE_MAX;
          }
          if (e.bytes.empty() && offset != file.bytes.size()) Fail(i, "an empty sample before the end of the file");
          // Reaching the last byte is not enough; the empty sample behind it marks the end. In a
          // file of 1000 bytes, a sample covering 900 to 1000 leaves this false and the empty one
          // at 1000 sets it.
          bAtFileEnd = offset != SIZE_MAX && offset + e.bytes.size() == file.bytes.size() && e.bytes.empty();
          nextOffset = offset == SIZE_MAX ? SIZE_MAX : offset + e.bytes.size();
          rtLastEnd = rtPeriodLastEnd = e.rtStop;
          bHaveLast = true;
          ++cSamples;
          break;
        }
        case Kind::EndOfStream: {
          if (iSegment == SIZE_MAX) {
            Fail(i, "an end of stream before any new segment");
            break;
          }
          if (++cEnds > 1) Fail(i, "a second end of stream in one period");
          bEndOpen = true;
          const LiveEvent& seg = events[iSegment];
          // Stamps count from the segment's start: a segment from 5 s whose last sample ends at
          // stamp 2 s has reached 7 s. A period without samples falls back on the clock of the
          // earlier ones, so a stop moved to 1 s when the clock stands at 2.5 s counts as passed.
          const REFERENCE_TIME rtReached = seg.rtStart + (cSamples != 0 ? rtPeriodLastEnd : bHaveLast ? rtLastEnd : 0);
          // A stop at or behind the file's duration does not count here; such a period has to
          // reach the end of the file.
          const bool bAtStop = seg.rtStop < file.rtDuration && (rtReached >= seg.rtStop || seg.rtStart >= seg.rtStop);
          if (!bAtFileEnd && !bAtStop) Fail(i, "an end of stream before the period reached its end");
          // After a call, an end lies in a period that delivered data, or in the last one.
          if (iCall != SIZE_MAX && cSamples == 0 && iSegment != iLastSegment) {
            Fail(i, "an end of stream between a call and the new period's data");
          }
          break;
        }
      }
    }

    // The last period.
    if (iLastFlush != SIZE_MAX && iLastFlush > iLastSegment) Fail(iLastFlush, "no new segment after the last flush");
    if (iLastCall != SIZE_MAX && iLastSegment < iLastCall) Fail(iLastSegment, "no new segment after the last call");
    if (iLastFlush != SIZE_MAX) {
      size_t cSegments = 0;
      // The last flush must be followed by exactly one segment, so a change announced twice fails
      // as well as one not announced.
      for (size_t i = iLastFlush; i < events.size(); ++i) cSegments += events[i].kind == Kind::NewSegment ? 1 : 0;
      if (cSegments != 1) Fail(iLastFlush, std::to_string(cSegments) + " new segments after the last flush");
    }
    const LiveEvent& seg = events[iLastSegment];
    if (seg.rtStart != end.rtStart || seg.rtStop != end.rtStop || seg.dRate != end.dRate) {
      Fail(iLastSegment, "the last segment does not carry the values in force");
    }
    size_t cLastEnds = 0, cLastCompletions = 0;
    const LiveEvent* pFirst = nullptr;
    for (size_t i = iLastSegment + 1; i < events.size(); ++i) {
      if (events[i].kind == Kind::EndOfStream) ++cLastEnds;
      if (events[i].kind == Kind::Complete) ++cLastCompletions;
      if (events[i].kind == Kind::Sample && pFirst == nullptr) pFirst = &events[i];
      // Refusals are reported for the last period only; earlier periods may have samples refused
      // without breaking a rule.
      if (events[i].kind == Kind::Sample && !events[i].bAccepted) Fail(i, "the last period had a sample refused");
    }
    // Both clock checks need a sample. A last period that begins behind its stop can end without
    // one, and is then judged by its segment and its ends alone.
    if (pFirst != nullptr && end.bFromStart && pFirst->rtStart != 0) Fail(iLastSegment, "the last period's stamps do not start at 0");
    if (pFirst != nullptr && !end.bFromStart && pFirst->rtStart == 0) Fail(iLastSegment, "the last period's clock went back to 0");
    if (cLastEnds != (end.bEndOfStream ? 1u : 0u)) Fail(iLastSegment, std::to_string(cLastEnds) + " ends of stream in the last period");
    if (cLastCompletions != cLastEnds) Fail(iLastSegment, std::to_string(cLastCompletions) + " completions in the last period");
  }
};

}  // namespace

// An empty result is the pass value that RunLiveTable compares with; otherwise the whole record
// follows the problems, so a failure can be read without running it again.
std::string CheckLiveRecord(const std::vector<LiveEvent>& events, const LiveFile& file, const ExpectedEnd& end) {
  Checker checker{events, file, {}};
  checker.Run(end);
  const std::string problems = checker.problems.str();
  if (problems.empty()) return {};
  return problems + "record: " + DescribeLiveRecord(events, file);
}

namespace {

using namespace std::chrono_literals;
// Reference time counts units of 100 ns.
constexpr REFERENCE_TIME kSecond = 10000000;

// The condition is tested before the deadline, so one that already holds succeeds whatever the
// limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

}  // namespace

// Both bounds can be drawn.
int LiveHarness::Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

REFERENCE_TIME LiveHarness::TimeBetween(REFERENCE_TIME low, REFERENCE_TIME high) {
  return std::uniform_int_distribution<REFERENCE_TIME>(low, high)(m_random);
}

void LiveHarness::LetRun(int minSamples, int maxSamples) {
  const size_t samples = static_cast<size_t>(Between(minSamples, maxSamples));
  // Counts all samples recorded so far, not those from now on. The random pause after it moves the
  // next call away from the moment a sample arrives.
  EXPECT_TRUE(WaitUntil([&] { return recorder.Count(LiveEvent::Kind::Sample) >= samples; }));
  std::this_thread::sleep_for(std::chrono::microseconds(Between(0, 1500)));
}

HRESULT LiveHarness::Seek(const char* label, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
  // The mark goes in before the call is made. Set afterwards, it could land behind the new segment
  // the call causes, and the check would find no segment after the last call.
  recorder.MarkCall(label);
  return SetPositions(pStart, pStop);
}

void LiveHarness::Finish() {
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<LiveEvent> events = recorder.Events();
    // The end of the period that began after the last call (an end already under way when the call
    // came may land behind its mark).
    bool bCompleted = false;
    // Walks back from the newest event, so a completion counts only if it lies behind the newest
    // segment. Call, NewSegment, EndOfStream, Complete is done; Call, Complete, NewSegment is
    // still waiting.
    for (auto e = events.rbegin(); e != events.rend() && e->kind != LiveEvent::Kind::Call; ++e) {
      if (e->kind == LiveEvent::Kind::Complete) bCompleted = true;
      if (e->kind == LiveEvent::Kind::NewSegment) return bCompleted;
    }
    return false;
  })) << "no completed end of the period after the last call";
  // Reached even when the wait has timed out, so the graph is stopped in either case.
  EXPECT_TRUE(SUCCEEDED(Stop()));
}

DWORD LivePaceMicroseconds(unsigned seed) {
  constexpr DWORD kPaces[] = {0, 50, 200, 1000};
  // Four seeds in a row take each pace once: 1000 gives 0, 1001 gives 50, 1002 gives 200 and 1003
  // gives 1000.
  return kPaces[seed % std::size(kPaces)];
}

size_t CbrPositionOf(size_t fileBytes, size_t firstFrame, unsigned bytesPerSecond, REFERENCE_TIME rt) {
  const size_t data = fileBytes - firstFrame;
  // Both the duration and the requested time are cut to whole seconds. With 168000 data bytes at
  // 16000 per second the duration is 10 s, and 2.9 s maps to 2 * 168000 / 10 = 33600 bytes behind
  // the first frame. The data must last at least one second, or the division below is by zero.
  const size_t seconds = data / bytesPerSecond;
  return firstFrame + static_cast<size_t>(rt / kSecond) * data / seconds;
}

namespace {

// The drive function makes the calls and returns what the last period must look like; waiting for
// that end is left to Finish.
struct LiveCase {
  const char* name;
  bool bKeepStop;  // the case then starts the graph itself
  std::function<ExpectedEnd(LiveHarness&)> drive;
};

// Cases that set a start expect stamps from 0 again; those that change only the stop or the rate
// expect the clock to go on, and keep 0 as the segment's start.
const LiveCase kLiveCases[] = {
    {"seek while running", false,
     [](LiveHarness& run) {
       run.LetRun(1, 8);
       REFERENCE_TIME start = run.TimeBetween(kSecond, 15 * kSecond);
       EXPECT_EQ(run.Seek("start", &start, nullptr), S_OK);
       return ExpectedEnd{start, run.file.rtDuration, 1.0, true, true};
     }},
    {"start and stop together", false,
     [](LiveHarness& run) {
       // Half the time the stop lies before the position the stream has reached.
       const bool bBefore = run.Between(0, 1) != 0;
       run.LetRun(bBefore ? 10 : 1, bBefore ? 16 : 8);
       // With bBefore the start is at most 1 s and the stop at most 4 s, while ten samples take
       // the stream to about 5 s, going by the five for 2.5 s in the next case.
       REFERENCE_TIME start = run.TimeBetween(0, bBefore ? kSecond : 15 * kSecond), stop = start + 3 * kSecond;
       EXPECT_EQ(run.Seek("start+stop", &start, &stop), S_OK);
       return ExpectedEnd{start, stop, 1.0, true, true};
     }},
    {"stop earlier than the position", false,
     [](LiveHarness& run) {
       run.LetRun(5, 10);  // past 2.5 s
       // At most 2 s, so already passed when it is set: the new period may end without any data.
       REFERENCE_TIME stop = run.TimeBetween(kSecond / 2, 2 * kSecond);
       EXPECT_EQ(run.Seek("stop", nullptr, &stop), S_OK);
       return ExpectedEnd{0, stop, 1.0, false, true};
     }},
    {"stop later after the stream ended at a stop", true,
     [](LiveHarness& run) {
       // A stop set before the run, which the worker keeps (keep-stop).
       REFERENCE_TIME first = 2 * kSecond;
       // Set directly and not through Seek, so the only call mark in the record is that of the
       // later stop.
       EXPECT_EQ(run.SetPositions(nullptr, &first), S_OK);
       EXPECT_TRUE(SUCCEEDED(run.Run()));
       // The stream must have ended at 2 s before the stop moves, since the case is about reading
       // on from a finished end.
       EXPECT_TRUE(WaitUntil([&] { return run.recorder.Count(LiveEvent::Kind::Complete) >= 1; }));
       std::this_thread::sleep_for(std::chrono::microseconds(run.Between(0, 1500)));
       REFERENCE_TIME stop = run.TimeBetween(3 * kSecond, 6 * kSecond);
       EXPECT_EQ(run.Seek("later stop", nullptr, &stop), S_OK);
       return ExpectedEnd{0, stop, 1.0, false, true};
     }},
    {"rate change", false,
     [](LiveHarness& run) {
       run.LetRun(1, 8);
       const double rate = run.Between(0, 1) ? 2.0 : 0.5;
       // Marked by hand, as Seek covers positions only.
       run.recorder.MarkCall("rate");
       EXPECT_EQ(run.SetRate(rate), S_OK);
       return ExpectedEnd{0, run.file.rtDuration, rate, false, true};
     }},
    {"burst of 30 seeks at random times", false,
     [](LiveHarness& run) {
       run.LetRun(0, 3);
       REFERENCE_TIME start = 0;
       for (int i = 0; i < 30; ++i) {
         // Pauses of 0 to 3 ms let a seek arrive while the one before is still being carried out.
         std::this_thread::sleep_for(std::chrono::microseconds(run.Between(0, 3000)));
         start = run.TimeBetween(0, 14 * kSecond);
         EXPECT_EQ(run.Seek("seek", &start, nullptr), S_OK);
       }
       // Only the last of the 30 starts is in force at the end; the periods before it may be cut
       // off anywhere.
       return ExpectedEnd{start, run.file.rtDuration, 1.0, true, true};
     }},
};

}  // namespace

void RunLiveTable(const LiveHarnessFactory& make, int repeats) {
  for (const LiveCase& c : kLiveCases) {
    for (int repeat = 0; repeat < repeats; ++repeat) {
      // The same repeat gets the same seed in each case, and the trace below names both for a
      // failing run. The seed fixes the drawn values, not the thread timing.
      const unsigned seed = 1000u + static_cast<unsigned>(repeat);
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      std::unique_ptr<LiveHarness> run = make(seed, c.bKeepStop);
      ASSERT_TRUE(run);
      // A keep-stop case has to set its first stop before the graph runs, so it starts the graph
      // in its own drive function.
      if (!c.bKeepStop) ASSERT_TRUE(SUCCEEDED(run->Run()));
      const ExpectedEnd end = c.drive(*run);
      // Finish has stopped the graph by the time the events are read and checked.
      run->Finish();
      // A fast stream may reach its end before a call lands: such ends are checked like any other.
      ASSERT_EQ(CheckLiveRecord(run->recorder.Events(), run->file, end), "");
    }
  }
}

void WritePatternedCbrFile(const std::filesystem::path& path, unsigned frames) {
  // Frames from WriteFrames would not do here: with a zero payload they all look alike, and a read
  // from the wrong frame would still match the file.
  WriteBytes(path, craft::PatternedFrames(kMpeg1L3_128k_44100.header, static_cast<int>(frames)));
}

}  // namespace quorvel::test
