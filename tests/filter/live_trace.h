// Live control checked on the whole of what a sink received: a recorder of every call with the
// samples' bytes, and the rules that a run with seeks, stops and rate changes must keep, checked over
// the record as a whole. Used by the native live-control suite and by the one in Wine's graph.
//
// The rules, as the pin keeps them:
//  - A pushing period begins with one new segment. Its samples' stamps run on without a gap (each
//    starts where the one before ended, starts strictly increase), only the first carries the
//    discontinuity mark, and their bytes are consecutive bytes of the file: from the byte where the
//    segment's start lies when the period starts from it (stamps from 0), else on from the last byte
//    the worker read (a rate or a stop change: the clock goes on with the bytes).
//  - A period has at most one end of stream, nothing after it, and only when it reached its end (an
//    empty sample at the end of the file, or its stream position at a stop before the duration).
//  - An end of stream that follows a call lies in a period that delivered data first, or in the last
//    period: never between a call and the new period's first sample. (An end that was under way when
//    the call came may land just behind the call's mark; it must still be a real end.)
//  - After the last flush there is exactly one new segment, with the values in force.
//  - Each EC_COMPLETE the sink posts follows an end of stream of its own; an end without one was taken
//    back by a flush (it came while the graph paused); the last period's end completes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "host/sink_observer.h"
#include "platform/windows_api.h"

namespace quorvel::test {

struct LiveEvent {
  enum class Kind { Call, NewSegment, Sample, BeginFlush, EndFlush, EndOfStream, Complete };
  Kind kind;
  REFERENCE_TIME rtStart = 0;  // segment start, or sample start
  REFERENCE_TIME rtStop = 0;   // segment stop, or sample end
  double dRate = 0;
  bool bDiscontinuity = false;
  bool bAccepted = true;
  std::vector<BYTE> bytes;
  std::string label;  // of a call
  bool bReturn = false;  // a call's return rather than its beginning
};

class LiveRecorder final : public host::CSinkObserver {
 public:
  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) override;
  void OnSample(const host::SinkSample& sample) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;
  void OnComplete() override;
  // Marks where the test makes a call (before it makes it), and where it returned.
  void MarkCall(const std::string& label);
  void MarkReturn(const std::string& label);

  std::vector<LiveEvent> Events() const;
  size_t Count(LiveEvent::Kind kind) const;
  // The last `count` events in compact form.
  std::string Tail(size_t count) const;
  // A new segment after the last call, and a completion after it.
  bool LastPeriodCompleted() const;
  void Clear();

 private:
  void Add(LiveEvent event);
  mutable std::mutex m_mutex;
  std::vector<LiveEvent> m_events;
};

// The file as the checks see it.
struct LiveFile {
  std::vector<BYTE> bytes;
  // The byte where a period that starts from `rt` begins (the reader's rule for the stream).
  std::function<size_t(REFERENCE_TIME)> positionOf;
  REFERENCE_TIME rtDuration = 0;  // the pin's
};

// What the last period must be.
struct ExpectedEnd {
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtStop = 0;
  double dRate = 1.0;
  bool bFromStart = true;  // stamps from 0 at the start's byte; else the clock and the bytes go on
  bool bEndOfStream = true;
};

// Empty when the record keeps every rule; otherwise what broke, with the record in compact form.
std::string CheckLiveRecord(const std::vector<LiveEvent>& events, const LiveFile& file, const ExpectedEnd& end);

// The record in one line: "Call(seek) NewSegment(0,1,1) Sample(0-5120000,8192@417,D) ...".
std::string DescribeLiveRecord(const std::vector<LiveEvent>& events, const LiveFile& file);

// One running graph under test, as the live-control table drives it: the native host's graph or Wine's.
// The recorder must be among the sink's observers, and the graph connected and stopped at the start.
class LiveHarness {
 public:
  explicit LiveHarness(unsigned seed) : m_random(seed) {}
  virtual ~LiveHarness() = default;
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // Through whatever a host application would use to seek and to change the rate.
  virtual HRESULT SetPositions(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) = 0;
  virtual HRESULT SetRate(double dRate) = 0;
  // A start, a stop or both (a null pointer: not given), through the graph's IMediaSeeking (a stop alone
  // goes with "no positioning" for the start, asking the time back) or straight to the pin.
  virtual HRESULT SetPositionsThroughGraph(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) = 0;
  virtual HRESULT SetPositionsOnPin(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) = 0;
  // Whether the graph sets a new start of its own when it stops.
  virtual bool StopRepositions() const { return false; }

  LiveRecorder recorder;
  LiveFile file;

  int Between(int low, int high);
  REFERENCE_TIME TimeBetween(REFERENCE_TIME low, REFERENCE_TIME high);
  // Lets the stream run for a few samples and a random part of one more.
  void LetRun(int minSamples, int maxSamples);
  HRESULT Seek(const char* label, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop);
  // Waits for the end of the period after the last call and its completion, then stops the graph so that
  // the record is final.
  void Finish();

 private:
  std::mt19937 m_random;
};

// The table: seek while running, start and stop together, a stop earlier than the position, a stop
// later after the stream ended at a stop (keep-stop), a rate change, a burst of 30 seeks at random
// times; each repeated `repeats` times with its own seed (in the failure message), on a fresh harness
// from `make`, and the whole record checked. The file must be the patterned one of 20 whole seconds.
using LiveHarnessFactory = std::function<std::unique_ptr<LiveHarness>(unsigned seed, bool bKeepStop)>;
void RunLiveTable(const LiveHarnessFactory& make, int repeats);

// The randomized state machine: `threads` threads each make `operations` calls picked at random (run,
// pause, stop the graph; seek, move the stop, through the graph or to the pin; change the rate), at
// random moments, while the sink holds deliveries as a paused renderer does. Then, with every call
// returned, one thread runs the graph, sets a rate and a start with a stop, and waits for the end. The
// whole record is checked (CheckLiveMachineRecord); `records` tells the watchdog where each thread is.

// What each thread of the state machine is doing, readable by a watchdog at any moment without a lock.
class LiveThreadRecords {
 public:
  explicit LiveThreadRecords(size_t cThreads);
  // Thread `index` begins call number `n` (a static label); Idle() between calls.
  void Begin(size_t index, const char* label, int n);
  void Idle(size_t index);
  // Each thread's call under way and since when.
  std::string Describe() const;

 private:
  struct Record {
    std::atomic<const char*> label{nullptr};
    std::atomic<int> n{0};
    std::atomic<long long> sinceUs{0};
  };
  long long NowUs() const;
  const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
  std::vector<Record> m_records;
};

// The first seed of a state-machine run: QUORVEL_LIVE_SEED when set (to run a failing seed again), else
// `fallback`.
unsigned LiveMachineSeed(unsigned fallback);
void RunLiveMachine(LiveHarness& run, unsigned seed, int threads, int operations, LiveThreadRecords* records);

// The rules over a record of the state machine, beside those of the last period (CheckLiveRecord's):
//  - Flushes never nest or cross: each begin is followed by its end before the next begin (a stop of
//    the graph in between ends it downstream), and none is open at the end; no more flush pairs than
//    calls that may restart, and one more for each stop (a restart that meets a new worker flushes it).
//  - A new segment follows the one before only across a flush or a stop of the graph.
//  - No sample of a period begun before a flush is accepted after it (unless a stop of the graph came
//    between, which lets the sink take samples again).
//  - Within a period the first sample alone has the discontinuity mark, the stamps run on, and the
//    bytes are the file's, consecutive; one whose clock goes on reads on at the next byte. A period from
//    stamp 0 begins at its start's byte after a new start; after a stop (on a new worker) at exactly the
//    next byte downstream did not take: behind the last sample read, or at the last sample itself when
//    downstream refused it as the period before ended. `bStopRepositions`: the graph itself sets a new
//    start when it stops, so that a period after a stop may also begin at its start's byte.
//  - At most one end of stream a period, nothing after it; each completion follows an end of its own.
std::string CheckLiveMachineRecord(const std::vector<LiveEvent>& events, const LiveFile& file, const ExpectedEnd& end,
                                   size_t cRestartCalls, bool bStopRepositions);

// The sink's pace for a seed: a fast worker hits the windows inside a call, a slow one keeps the stream
// running while calls land.
DWORD LivePaceMicroseconds(unsigned seed);

// The byte where the constant-bitrate reader starts a period at `rt`: whole seconds times the file's
// bytes per whole second of duration, behind `firstFrame`.
size_t CbrPositionOf(size_t fileBytes, size_t firstFrame, unsigned bytesPerSecond, REFERENCE_TIME rt);

// A CBR file whose bytes tell where they lie (the frame headers stay whole), so that a byte from the
// wrong place shows.
void WritePatternedCbrFile(const std::filesystem::path& path, unsigned frames);

}  // namespace quorvel::test
