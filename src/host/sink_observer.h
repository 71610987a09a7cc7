// What the sink tells about the calls it receives. Observers run on the caller's thread (the source's
// worker for samples and end-of-stream, an application thread for flushes), one call at a time and in
// the order the sink took the calls, without the lock that guards the sink's counters: an observer may
// block (a slow pipe) or call back into the sink without stopping a reader of the counters.
#pragma once

#include "platform/windows_api.h"

namespace quorvel::host {

struct SinkSample {
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtEnd = 0;
  HRESULT hrTime = S_OK;  // IMediaSample::GetTime's result: S_OK, VFW_S_NO_STOP_TIME or a failure
  const BYTE* pbData = nullptr;
  LONG cbData = 0;  // the actual data length
  bool bDiscontinuity = false;
  bool bAccepted = true;  // false when the sink refused it (stopped, flushing, after end-of-stream)
};

// Every call is optional: an observer overrides what it records.
class CSinkObserver {
 public:
  virtual ~CSinkObserver() = default;
  virtual void OnNewSegment(REFERENCE_TIME /*rtStart*/, REFERENCE_TIME /*rtStop*/, double /*dRate*/) {}
  virtual void OnSample(const SinkSample& /*sample*/) {}
  virtual void OnBeginFlush() {}
  virtual void OnEndFlush() {}
  virtual void OnEndOfStream() {}
  // The sink has posted EC_COMPLETE to its graph (once it runs, for an end that no flush took back).
  virtual void OnComplete() {}
};

}  // namespace quorvel::host
