/*
 * Writes accepted samples until a write comes up short; later ones are then skipped, and the short
 * one's bytes stay out of the count.
 */
#include "host/byte_writer.h"

namespace quorvel::host {

void CByteWriter::OnSample(const SinkSample& sample) {
  if (!sample.bAccepted || sample.cbData <= 0 || sample.pbData == nullptr || m_bFailed) return;
  const size_t cb = static_cast<size_t>(sample.cbData);
  if (std::fwrite(sample.pbData, 1, cb, m_pFile) != cb) {
    m_bFailed = true;
    return;
  }
  m_cbWritten += cb;
}

void CByteWriter::OnEndOfStream() {
  if (std::fflush(m_pFile) != 0) m_bFailed = true;
}

}  // namespace quorvel::host
