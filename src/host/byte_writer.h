// Passes the bytes of every accepted sample to a stdio stream, straight from the sample's buffer.
#pragma once

#include <cstdio>

#include "host/sink_observer.h"

namespace quorvel::host {

class CByteWriter final : public CSinkObserver {
 public:
  // The stream stays the caller's to close.
  explicit CByteWriter(std::FILE* pFile) : m_pFile(pFile) {}
  void OnSample(const SinkSample& sample) override;
  void OnEndOfStream() override;

  // False once a write or the final flush failed (a full disk, a closed pipe).
  bool Ok() const { return !m_bFailed; }
  ULONGLONG BytesWritten() const { return m_cbWritten; }

 private:
  std::FILE* m_pFile;
  ULONGLONG m_cbWritten = 0;
  bool m_bFailed = false;
};

}  // namespace quorvel::host
