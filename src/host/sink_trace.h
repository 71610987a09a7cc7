// A compact record of everything the sink received, for tests to compare as a whole:
//   "NewSegment(0,620000000,1) Sample(0-5120000,8192,D) Sample(5120000-10240000,8192) EndOfStream"
// Samples carry start-end, length, "D" for a discontinuity and "R" when the sink refused the sample;
// "Sample(-,8192)" has no time, "Sample(7-,8192)" a start without end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/sink_observer.h"

namespace quorvel::host {

enum class SinkEventKind { NewSegment, Sample, BeginFlush, EndFlush, EndOfStream };

struct SinkEvent {
  SinkEventKind kind;
  REFERENCE_TIME rtStart = 0;  // segment start, or sample start
  REFERENCE_TIME rtStop = 0;   // segment stop, or sample end
  double dRate = 0;
  HRESULT hrTime = S_OK;
  LONG cbData = 0;
  bool bDiscontinuity = false;
  bool bAccepted = true;
};

class CSinkTrace final : public CSinkObserver {
 public:
  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) override;
  void OnSample(const SinkSample& sample) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

  std::vector<SinkEvent> Events() const;
  std::string ToString() const;
  void Clear();

  static std::string Describe(const SinkEvent& event);

 private:
  void Add(const SinkEvent& event);

  mutable std::mutex m_mutex;
  std::vector<SinkEvent> m_events;
};

}  // namespace quorvel::host
