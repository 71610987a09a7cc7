// Counts the samples that carried bytes: a stream's last sample may arrive empty, and a summary that
// counted it would say "21 samples" for 20 with data.
#pragma once

#include <atomic>

#include "host/sink_observer.h"

namespace quorvel::cli {

class DataSampleCounter final : public host::CSinkObserver {
 public:
  void OnSample(const host::SinkSample& sample) override {
    if (sample.bAccepted && sample.cbData > 0) m_cSamples.fetch_add(1, std::memory_order_relaxed);
  }

  unsigned long long Count() const { return m_cSamples.load(std::memory_order_relaxed); }

 private:
  std::atomic<unsigned long long> m_cSamples{0};
};

}  // namespace quorvel::cli
