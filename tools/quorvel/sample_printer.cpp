/*
 * Writes what the sink reports as one JSON object per line: new segments, accepted samples and the
 * end of the stream, with times printed as unscaled integers.
 */
#include "sample_printer.h"

namespace quorvel::cli {

void SamplePrinter::OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) {
  std::fprintf(m_pOut, "{\"segment\": {\"start\": %lld, \"stop\": %lld, \"rate\": %.15g}}\n",
               static_cast<long long>(rtStart), static_cast<long long>(rtStop), dRate);
}

void SamplePrinter::OnSample(const host::SinkSample& sample) {
  // Only what the sink took: a refused sample was never delivered.
  if (!sample.bAccepted) return;
  std::fprintf(m_pOut, "{\"start\": %lld, \"end\": %lld, \"bytes\": %ld, \"discontinuity\": %s}\n",
               static_cast<long long>(sample.rtStart), static_cast<long long>(sample.rtEnd),
               static_cast<long>(sample.cbData), sample.bDiscontinuity ? "true" : "false");
}

void SamplePrinter::OnEndOfStream() {
  std::fputs("{\"end_of_stream\": true}\n", m_pOut);
  // The only flush here: on a buffered stream, earlier lines may wait until this point to appear.
  std::fflush(m_pOut);
}

}  // namespace quorvel::cli
