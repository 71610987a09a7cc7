#include "live_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void LiveRecorder::MarkReturn(const std::string& label) {
  LiveEvent e{LiveEvent::Kind::Call};
  e.label = label;
  e.bReturn = true;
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

std::string LiveRecorder::Tail(size_t count) const {
  std::vector<LiveEvent> tail;
  {
    std::lock_guard lock(m_mutex);
    const size_t from = m_events.size() > count ? m_events.size() - count : 0;
    tail.assign(m_events.begin() + static_cast<std::ptrdiff_t>(from), m_events.end());
  }
  return DescribeLiveRecord(tail, LiveFile{});
}

bool LiveRecorder::LastPeriodCompleted() const {
  std::lock_guard lock(m_mutex);
  // The end of the period that began after the last call (an end already under way when the call came
  // may land behind its mark).
  bool bCompleted = false;
  for (auto e = m_events.rbegin(); e != m_events.rend() && e->kind != LiveEvent::Kind::Call; ++e) {
    if (e->kind == LiveEvent::Kind::Complete) bCompleted = true;
    if (e->kind == LiveEvent::Kind::NewSegment) return bCompleted;
  }
  return false;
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
        s += (e.bReturn ? "Return(" : "Call(") + e.label + ")";
        break;
      case LiveEvent::Kind::NewSegment:
        std::snprintf(buf, sizeof buf, "NewSegment(%lld,%lld,%g)", static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop), e.dRate);
        s += buf;
        break;
      case LiveEvent::Kind::Sample:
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

struct Checker {
  const std::vector<LiveEvent>& events;
  const LiveFile& file;
  std::ostringstream problems;

  // The stream so far, across periods.
  size_t nextOffset = SIZE_MAX;   // the byte behind the last sample read, once known
  size_t lastOffset = SIZE_MAX;   // where the last sample's bytes lie
  bool bLastRefused = false;      // downstream refused the last sample
  REFERENCE_TIME rtLastEnd = 0;   // end stamp of the last sample read
  bool bHaveLast = false;
  // The current period.
  size_t iSegment = SIZE_MAX;     // its new segment
  size_t cSamples = 0, cEnds = 0;
  size_t cSamplesBefore = 0;      // samples in the period before it
  REFERENCE_TIME rtPeriodLastEnd = 0, rtPeriodLastStart = 0;

  void Fail(size_t at, const std::string& what) { problems << "event " << at << ": " << what << "\n"; }

  // The bytes lie there, and an empty sample only at the end of the file.
  bool Fits(size_t offset, const std::vector<BYTE>& bytes) const {
    return BytesAt(offset, bytes) && (!bytes.empty() || offset == file.bytes.size());
  }

  bool BytesAt(size_t offset, const std::vector<BYTE>& bytes) const {
    // The offset is checked first, so the subtraction cannot wrap. An offset equal to the file
    // size is valid for an empty sample, and memcmp is not reached without bytes.
    return offset <= file.bytes.size() && bytes.size() <= file.bytes.size() - offset &&
           (bytes.empty() || std::memcmp(file.bytes.data() + offset, bytes.data(), bytes.size()) == 0);
  }

  void BeginPeriod(size_t i) {
    iSegment = i;
    cSamplesBefore = cSamples;
    cSamples = cEnds = 0;
  }

  // One sample by the rules of its period: only the first has the discontinuity mark, the stamps run on
  // and increase, and the bytes are the file's, consecutive. A first sample whose clock goes on reads on
  // at the next byte; `fromZero` is where one stamped from 0 must begin (each record's own rule, SIZE_MAX
  // when nowhere).
  void TakeSample(size_t i, const LiveEvent& e, size_t fromZero) {
    if (iSegment == SIZE_MAX) {
      Fail(i, "a sample before any new segment");
      return;
    }
    if (cEnds != 0) Fail(i, "a sample after the period's end of stream");
    size_t offset;
    if (cSamples == 0) {
      if (!e.bDiscontinuity) Fail(i, "the period's first sample has no discontinuity mark");
      if (e.rtStart == 0) {
        offset = fromZero;
      } else {
        if (!bHaveLast || e.rtStart != rtLastEnd) Fail(i, "a period's first stamp neither 0 nor the clock's");
        offset = nextOffset;
      }
    } else {
      if (e.bDiscontinuity) Fail(i, "a discontinuity mark inside a period");
      if (e.rtStart != rtPeriodLastEnd) Fail(i, "a stamp that does not follow the one before");
      if (e.rtStart <= rtPeriodLastStart) Fail(i, "stamps that do not increase");
      offset = nextOffset;
    }
    if (e.rtStop < e.rtStart) Fail(i, "a sample that ends before it starts");
    if (offset == SIZE_MAX || !BytesAt(offset, e.bytes)) {
      // Where they do lie, to tell a wrong place from wrong bytes (the patterned file has each stretch once).
      const auto found = std::search(file.bytes.begin(), file.bytes.end(), e.bytes.begin(), e.bytes.end());
      std::string what = "bytes that are not the file's at ";
      what += offset == SIZE_MAX ? std::string("no known byte") : std::to_string(offset);
      if (found != file.bytes.end() && !e.bytes.empty()) what += " but at " + std::to_string(found - file.bytes.begin());
      Fail(i, what);
      offset = SIZE_MAX;
    }
    if (e.bytes.empty() && offset != SIZE_MAX && offset != file.bytes.size()) {
      Fail(i, "an empty sample before the end of the file");
    }
    lastOffset = offset;
    bLastRefused = !e.bAccepted;
    nextOffset = offset == SIZE_MAX ? SIZE_MAX : offset + e.bytes.size();
    rtLastEnd = rtPeriodLastEnd = e.rtStop;
    rtPeriodLastStart = e.rtStart;
    bHaveLast = true;
    ++cSamples;
  }

  void Run(const ExpectedEnd& end) {
    size_t iLastSegment = SIZE_MAX;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Kind::NewSegment) iLastSegment = i;
    }
    if (iLastSegment == SIZE_MAX) {
      Fail(0, "no new segment at all");
      return;
    }

    size_t iCall = SIZE_MAX;  // the latest call so far
    bool bAtFileEnd = false;
    bool bEndOpen = false;    // an end of stream not completed yet
    for (size_t i = 0; i < events.size(); ++i) {
      const LiveEvent& e = events[i];
      switch (e.kind) {
        case Kind::Call:
          iCall = i;
          break;
        case Kind::NewSegment:
          BeginPeriod(i);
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
        case Kind::Sample:
          // Without stops a period from stamp 0 starts from its segment's start.
          TakeSample(i, e, iSegment == SIZE_MAX ? SIZE_MAX : file.positionOf(events[iSegment].rtStart));
          bAtFileEnd = e.bytes.empty() && nextOffset == file.bytes.size();
          break;
        case Kind::EndOfStream: {
          if (iSegment == SIZE_MAX) {
            Fail(i, "an end of stream before any new segment");
            break;
          }
          if (++cEnds > 1) Fail(i, "a second end of stream in one period");
          bEndOpen = true;
          const LiveEvent& seg = events[iSegment];
          const REFERENCE_TIME rtReached = seg.rtStart + (cSamples != 0 ? rtPeriodLastEnd : bHaveLast ? rtLastEnd : 0);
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

    CheckLastPeriod(end);
  }

  // After the last flush exactly one new segment, the last one, with the values in force and its ends.
  void CheckLastPeriod(const ExpectedEnd& end) {
    size_t iLastSegment = SIZE_MAX, iLastFlush = SIZE_MAX, iLastCall = SIZE_MAX;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Kind::NewSegment) iLastSegment = i;
      if (events[i].kind == Kind::EndFlush) iLastFlush = i;
      if (events[i].kind == Kind::Call) iLastCall = i;
    }
    if (iLastSegment == SIZE_MAX) return;
    if (iLastFlush != SIZE_MAX && iLastFlush > iLastSegment) Fail(iLastFlush, "no new segment after the last flush");
    if (iLastCall != SIZE_MAX && iLastSegment < iLastCall) Fail(iLastSegment, "no new segment after the last call");
    if (iLastFlush != SIZE_MAX) {
      size_t cSegments = 0;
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
      if (events[i].kind == Kind::Sample && !events[i].bAccepted) Fail(i, "the last period had a sample refused");
    }
    if (pFirst != nullptr && end.bFromStart && pFirst->rtStart != 0) Fail(iLastSegment, "the last period's stamps do not start at 0");
    if (pFirst != nullptr && !pFirst->bDiscontinuity) Fail(iLastSegment, "the last period's first sample has no discontinuity mark");
    if (pFirst != nullptr && end.bFromStart && !BytesAt(file.positionOf(end.rtStart), pFirst->bytes)) {
      Fail(iLastSegment, "the last period does not begin at its start's byte");
    }
    if (pFirst != nullptr && !end.bFromStart && pFirst->rtStart == 0) Fail(iLastSegment, "the last period's clock went back to 0");
    if (cLastEnds != (end.bEndOfStream ? 1u : 0u)) Fail(iLastSegment, std::to_string(cLastEnds) + " ends of stream in the last period");
    if (cLastCompletions != cLastEnds) Fail(iLastSegment, std::to_string(cLastCompletions) + " completions in the last period");
  }
};

}  // namespace

namespace {

struct MachineChecker : Checker {
  void Run(const ExpectedEnd& end, size_t cRestartCalls, bool bStopRepositions) {
    bool bInFlush = false;
    size_t cPairs = 0;
    int cOpenStops = 0, cOpenSeeks = 0;
    bool bStopSeen = false;          // a stop of the graph overlapped the time since the last segment
    bool bFlushSinceSegment = false;
    bool bSegmentSinceFlush = true;  // a new segment since the last begin of a flush
    size_t cStops = 0;
    bool bStopSinceFlush = false;    // a stop of the graph overlapped the time since the last begin of a flush
    // A stop of the graph overlapped the time since the last sample: the next one may come from a new
    // worker, which reads on at the next byte that downstream did not take.
    bool bMayResume = false;
    // A new start overlapped the time since the last sample (or nothing was read yet): the next period
    // may begin at its start's byte.
    bool bMayReposition = true;
    bool bEndOpen = false;
    for (size_t i = 0; i < events.size(); ++i) {
      const LiveEvent& e = events[i];
      switch (e.kind) {
        case Kind::Call:
          if (e.label == "stop") {
            cOpenStops += e.bReturn ? -1 : 1;
            if (!e.bReturn) {
              bStopSeen = bMayResume = bStopSinceFlush = true;
              if (bStopRepositions) bMayReposition = true;
              ++cStops;
            }
          }
          if (e.label == "seek" || e.label == "final seek") {
            cOpenSeeks += e.bReturn ? -1 : 1;
            if (!e.bReturn) bMayReposition = true;
          }
          break;
        case Kind::BeginFlush:
          // A stop of the graph ends a flush downstream: a restart that meets one begins its flush again.
          if (bInFlush && !bStopSinceFlush) Fail(i, "a flush begun inside another");
          bInFlush = true;
          bStopSinceFlush = cOpenStops > 0;
          bFlushSinceSegment = true;
          bSegmentSinceFlush = false;
          bEndOpen = false;
          break;
        case Kind::EndFlush:
          if (!bInFlush) Fail(i, "the end of a flush that did not begin");
          bInFlush = false;
          ++cPairs;
          bFlushSinceSegment = true;
          break;
        case Kind::NewSegment:
          if (iSegment != SIZE_MAX && !bFlushSinceSegment && !bStopSeen) {
            Fail(i, "a new segment after another with no flush or stop between");
          }
          bStopSeen = cOpenStops > 0;
          bFlushSinceSegment = false;
          bSegmentSinceFlush = true;
          // A period begun on the same worker (no stop since the refused sample) drops what was refused;
          // with a stop overlapping, one before the period that reads may have been either.
          if (bLastRefused && !bMayResume) bRefusedDropped = true;
          if (bLastRefused && bMayResume) ++cSegmentsAfterRefused;
          BeginPeriod(i);
          break;
        case Kind::Complete:
          if (!bEndOpen) Fail(i, "a completion without an end of stream of its own");
          bEndOpen = false;
          break;
        case Kind::EndOfStream:
          if (iSegment == SIZE_MAX) Fail(i, "an end of stream before any new segment");
          if (++cEnds > 1) Fail(i, "a second end of stream in one period");
          bEndOpen = true;
          break;
        case Kind::Sample: {
          // (A stop and a run of the graph that meet may let the sink take the old worker's sample before
          // our filter has stopped: that is the graph's race, not the flush's.)
          if (iSegment != SIZE_MAX && e.bAccepted && !bSegmentSinceFlush && !bStopSinceFlush) {
            Fail(i, "a sample of a period begun before a flush accepted after it");
          }
          TakeSample(i, e, FromZero(e, bMayResume, bMayReposition));
          bRefusedDropped = false;
          cSegmentsAfterRefused = 0;
          bMayResume = cOpenStops > 0;
          bMayReposition = cOpenSeeks > 0 || (bStopRepositions && cOpenStops > 0);
          break;
        }
      }
    }
    if (bInFlush) Fail(events.size(), "a flush still open at the end");
    // A restart flushes again when a stop and a pause of the graph created a new worker under it.
    if (cPairs > cRestartCalls + cStops) {
      Fail(events.size(), std::to_string(cPairs) + " flushes for " + std::to_string(cRestartCalls) +
                              " calls that may restart and " + std::to_string(cStops) + " stops");
    }
    CheckLastPeriod(end);
  }

  // Where a period's first sample stamped from 0 must begin: at its start's byte after a new start; after
  // a stop, on a new worker, at exactly the next byte downstream did not take: the byte behind the last
  // sample read, or the last sample's own when downstream refused it (the stop gives it back, unless a
  // period on the same worker dropped it first; where a stop and a restart overlap the record cannot
  // tell which came first, and either byte is right). A period stamped from 0 with neither is a fault.
  size_t FromZero(const LiveEvent& e, bool bMayResume, bool bMayReposition) const {
    if (iSegment == SIZE_MAX) return SIZE_MAX;
    const size_t atStart = file.positionOf(events[iSegment].rtStart);
    if (bMayReposition && (Fits(atStart, e.bytes) || !bMayResume)) return atStart;
    if (!bMayResume) return SIZE_MAX;
    const bool bGivenBack = bLastRefused && !bRefusedDropped && lastOffset != SIZE_MAX;
    if (bGivenBack && (Fits(lastOffset, e.bytes) || cSegmentsAfterRefused <= 1)) return lastOffset;
    return nextOffset;
  }

  bool bRefusedDropped = false;      // a period on the same worker dropped the refused last sample
  size_t cSegmentsAfterRefused = 0;  // periods begun since it while a stop overlapped
};

}  // namespace

std::string CheckLiveMachineRecord(const std::vector<LiveEvent>& events, const LiveFile& file, const ExpectedEnd& end,
                                   size_t cRestartCalls, bool bStopRepositions) {
  MachineChecker checker{{events, file, {}}};
  checker.Run(end, cRestartCalls, bStopRepositions);
  const std::string problems = checker.problems.str();
  if (problems.empty()) return {};
  // The whole record of thousands of calls would drown the problem: the stretch before the first one.
  size_t first = 0;
  std::sscanf(problems.c_str(), "event %zu", &first);
  const size_t from = first > 50 ? first - 50 : 0;
  const size_t to = std::min(events.size(), first + 12);
  std::string described;
  for (size_t i = from; i < to; ++i) {
    described += (i == from ? "" : " ") + std::to_string(i) + ":" + DescribeLiveRecord({events[i]}, file);
  }
  return problems + "record from event " + std::to_string(from) + ": " + described;
}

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
  EXPECT_TRUE(WaitUntil([&] { return recorder.LastPeriodCompleted(); }))
      << "no completed end of the period after the last call";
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

namespace {

enum class MachineOp { Run, Pause, Stop, Seek, MoveStop, Rate };

struct MachineStep {
  MachineOp op;
  int weight;
  const char* label;
};

// Seeks and stop moves most, as a player's position slider and its end marker do; state changes often
// enough that many restarts meet a worker that is being created or ended.
constexpr MachineStep kMachineSteps[] = {
    {MachineOp::Run, 10, "run"},       {MachineOp::Pause, 10, "pause"},      {MachineOp::Stop, 6, "stop"},
    {MachineOp::Seek, 32, "seek"},     {MachineOp::MoveStop, 24, "move stop"}, {MachineOp::Rate, 18, "rate"},
};

}  // namespace

unsigned LiveMachineSeed(unsigned fallback) {
  const char* value = std::getenv("QUORVEL_LIVE_SEED");
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<unsigned>(std::strtoul(value, nullptr, 10));
}

LiveThreadRecords::LiveThreadRecords(size_t cThreads) : m_records(cThreads) {}

long long LiveThreadRecords::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_epoch).count();
}

void LiveThreadRecords::Begin(size_t index, const char* label, int n) {
  Record& r = m_records[index];
  r.n.store(n);
  r.sinceUs.store(NowUs());
  r.label.store(label);
}

void LiveThreadRecords::Idle(size_t index) {
  Record& r = m_records[index];
  r.sinceUs.store(NowUs());
  r.label.store(nullptr);
}

std::string LiveThreadRecords::Describe() const {
  std::string s;
  const long long now = NowUs();
  char line[160];
  for (size_t i = 0; i < m_records.size(); ++i) {
    const Record& r = m_records[i];
    const char* label = r.label.load();
    std::snprintf(line, sizeof line, "  test thread %zu: %s call %d (%s) for %lld ms\n", i,
                  label != nullptr ? "inside" : "after", r.n.load(), label != nullptr ? label : "-",
                  (now - r.sinceUs.load()) / 1000);
    s += line;
  }
  return s;
}

void RunLiveMachine(LiveHarness& run, unsigned seed, int threads, int operations, LiveThreadRecords* records) {
  std::atomic<size_t> cRestartCalls{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  auto drive = [&](size_t index) {
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(index));
    auto between = [&](REFERENCE_TIME low, REFERENCE_TIME high) {
      return std::uniform_int_distribution<REFERENCE_TIME>(low, high)(random);
    };
    int totalWeight = 0;
    for (const MachineStep& step : kMachineSteps) totalWeight += step.weight;
    for (int n = 0; n < operations; ++n) {
      int pick = static_cast<int>(between(0, totalWeight - 1));
      const MachineStep* pStep = &kMachineSteps[0];
      for (const MachineStep& step : kMachineSteps) {
        if (pick < step.weight) {
          pStep = &step;
          break;
        }
        pick -= step.weight;
      }
      const bool bThroughGraph = between(0, 1) != 0;
      if (records != nullptr) records->Begin(index, pStep->label, n);
      run.recorder.MarkCall(pStep->label);
      HRESULT hr = S_OK;
      bool bMustSucceedWithOk = true;
      switch (pStep->op) {
        case MachineOp::Run:
          hr = run.Run();
          bMustSucceedWithOk = false;
          break;
        case MachineOp::Pause:
          hr = run.Pause();
          bMustSucceedWithOk = false;
          break;
        case MachineOp::Stop:
          hr = run.Stop();
          bMustSucceedWithOk = false;
          break;
        case MachineOp::Seek: {
          ++cRestartCalls;
          REFERENCE_TIME start = between(0, 18 * kSecond);
          hr = bThroughGraph ? run.SetPositionsThroughGraph(&start, nullptr) : run.SetPositionsOnPin(&start, nullptr);
          break;
        }
        case MachineOp::MoveStop: {
          ++cRestartCalls;
          // Before and beyond the position, and now and then beyond the end.
          REFERENCE_TIME stop = between(kSecond / 2, 22 * kSecond);
          hr = bThroughGraph ? run.SetPositionsThroughGraph(nullptr, &stop) : run.SetPositionsOnPin(nullptr, &stop);
          break;
        }
        case MachineOp::Rate: {
          ++cRestartCalls;
          constexpr double kRates[] = {0.5, 1.0, 1.5, 2.0};
          hr = run.SetRate(kRates[between(0, 3)]);
          break;
        }
      }
      run.recorder.MarkReturn(pStep->label);
      if (records != nullptr) records->Idle(index);
      if (bMustSucceedWithOk ? hr != S_OK : FAILED(hr)) {
        std::lock_guard lock(failuresMutex);
        char line[120];
        std::snprintf(line, sizeof line, "thread %zu call %d (%s%s): 0x%08lX", index, n, pStep->label,
                      bThroughGraph ? ", graph" : "", static_cast<unsigned long>(hr));
        failures.emplace_back(line);
      }
      // Now and then a call lands while samples flow, else at once on the one before.
      if (between(0, 3) == 0) {
        const size_t samples = run.recorder.Count(LiveEvent::Kind::Sample) + 1;
        WaitUntil([&] { return run.recorder.Count(LiveEvent::Kind::Sample) >= samples; }, 20ms);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(between(0, 400)));
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(drive, static_cast<size_t>(t));
  for (std::thread& t : pool) t.join();
  for (const std::string& failure : failures) ADD_FAILURE() << "seed " << seed << ": " << failure;

  // Every call has returned: the last period must be exactly what the last calls asked for.
  std::mt19937 random(seed);
  const double rate = std::uniform_int_distribution<int>(0, 1)(random) != 0 ? 1.0 : 2.0;
  REFERENCE_TIME start = std::uniform_int_distribution<REFERENCE_TIME>(0, 15 * kSecond)(random);
  REFERENCE_TIME stop = start + 2 * kSecond;
  run.recorder.MarkCall("final run");
  EXPECT_TRUE(SUCCEEDED(run.Run())) << "seed " << seed;
  run.recorder.MarkCall("final rate");
  EXPECT_EQ(run.SetRate(rate), S_OK) << "seed " << seed;
  cRestartCalls += 3;  // the rate, and the stop and the start of the seek
  run.recorder.MarkCall("final seek");
  EXPECT_EQ(run.SetPositionsOnPin(&start, &stop), S_OK) << "seed " << seed;
  run.Finish();
  EXPECT_EQ(CheckLiveMachineRecord(run.recorder.Events(), run.file, ExpectedEnd{start, stop, rate, true, true},
                                   cRestartCalls.load(), run.StopRepositions()),
            "")
      << "seed " << seed;
}

void WritePatternedCbrFile(const std::filesystem::path& path, unsigned frames) {
  // Frames from WriteFrames would not do here: with a zero payload they all look alike, and a read
  // from the wrong frame would still match the file.
  WriteBytes(path, craft::PatternedFrames(kMpeg1L3_128k_44100.header, static_cast<int>(frames)));
}

}  // namespace quorvel::test
