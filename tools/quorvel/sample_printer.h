// `play --samples`: one JSON line per event the sink receives, as it arrives.
#pragma once

#include <cstdio>

#include "host/sink_observer.h"

namespace quorvel::cli {

class SamplePrinter final : public host::CSinkObserver {
 public:
  explicit SamplePrinter(std::FILE* pOut) : m_pOut(pOut) {}

  void OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) override;
  void OnSample(const host::SinkSample& sample) override;
  void OnEndOfStream() override;

 private:
  std::FILE* m_pOut;
};

}  // namespace quorvel::cli
