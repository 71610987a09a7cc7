/*
 * Records the sink's calls as a list of events and renders them as one line of text, so that a run
 * can be compared or printed. The observer calls append through Add, while readers work on a copy
 * taken under the same mutex, so they may run on another thread during streaming.
 */
#include "host/sink_trace.h"

#include <cstdio>

namespace quorvel::host {

void CSinkTrace::Add(const SinkEvent& event) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(event);
}

void CSinkTrace::OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) {
  SinkEvent e{SinkEventKind::NewSegment};
  e.rtStart = rtStart;
  e.rtStop = rtStop;
  e.dRate = dRate;
  Add(e);
}

// Keeps the times, the size and the flags but not pbData, which is valid only during the call.
void CSinkTrace::OnSample(const SinkSample& sample) {
  SinkEvent e{SinkEventKind::Sample};
  e.rtStart = sample.rtStart;
  e.rtStop = sample.rtEnd;
  e.hrTime = sample.hrTime;
  e.cbData = sample.cbData;
  e.bDiscontinuity = sample.bDiscontinuity;
  e.bAccepted = sample.bAccepted;
  Add(e);
}

void CSinkTrace::OnBeginFlush() { Add(SinkEvent{SinkEventKind::BeginFlush}); }
void CSinkTrace::OnEndFlush() { Add(SinkEvent{SinkEventKind::EndFlush}); }
void CSinkTrace::OnEndOfStream() { Add(SinkEvent{SinkEventKind::EndOfStream}); }

// Returns a copy, so the caller can walk it while new events are being added.
std::vector<SinkEvent> CSinkTrace::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void CSinkTrace::Clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

// A segment from 0 to 10000000 at rate 1.0 gives "NewSegment(0,10000000,1)", as %g drops the
// zeros.
std::string CSinkTrace::Describe(const SinkEvent& e) {
  char buf[128];
  switch (e.kind) {
    case SinkEventKind::NewSegment:
      std::snprintf(buf, sizeof buf, "NewSegment(%lld,%lld,%g)", static_cast<long long>(e.rtStart),
                    static_cast<long long>(e.rtStop), e.dRate);
      return buf;
    case SinkEventKind::Sample: {
      std::string s = "Sample(";
      // hrTime chooses the form: "0-261224" with both times, "0-" without a stop time, "-" when
      // GetTime failed.
      if (e.hrTime == S_OK) {
        std::snprintf(buf, sizeof buf, "%lld-%lld", static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop));
      } else if (SUCCEEDED(e.hrTime)) {
        std::snprintf(buf, sizeof buf, "%lld-", static_cast<long long>(e.rtStart));
      } else {
        std::snprintf(buf, sizeof buf, "-");
      }
      s += buf;
      std::snprintf(buf, sizeof buf, ",%ld", static_cast<long>(e.cbData));
      s += buf;
      // One comma serves both flags: a refused sample of 417 bytes with a discontinuity ends in
      // ",417,DR)", a plain one in ",417)".
      if (e.bDiscontinuity || !e.bAccepted) s += ',';
      if (e.bDiscontinuity) s += 'D';
      if (!e.bAccepted) s += 'R';
      return s + ')';
    }
    case SinkEventKind::BeginFlush:
      return "BeginFlush";
    case SinkEventKind::EndFlush:
      return "EndFlush";
    case SinkEventKind::EndOfStream:
      return "EndOfStream";
  }
  // Reached only by a kind that has no case above.
  return "?";
}

std::string CSinkTrace::ToString() const {
  std::string s;
  // Iterates over the copy from Events(), so the mutex is not held while the text is built.
  for (const SinkEvent& e : Events()) {
    if (!s.empty()) s += ' ';
    s += Describe(e);
  }
  return s;
}

}  // namespace quorvel::host
