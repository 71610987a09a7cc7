#include "reader/time_map.h"

namespace quorvel::reader {
namespace {

// Whole seconds of a table duration. A duration no reachable stream has (not a number, negative, or
// beyond 32 bits) has no truncation; it is held to the nearest end instead of faulting.
DWORD WholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<DWORD>(seconds);
}

}  // namespace

ULONGLONG PcmTimeMap::PositionOf(DWORD msTime) const {
  ULONGLONG position = static_cast<ULONGLONG>(msTime) * m_format.nAvgBytesPerSec / 1000;
  if (m_format.nBlockAlign > 0) position -= position % m_format.nBlockAlign;
  return position;
}

DWORD PcmTimeMap::SecondsIn(ULONGLONG cbFile) const {
  const DWORD bytesPerSecond = m_format.nAvgBytesPerSec;
  return bytesPerSecond == 0 ? 0 : static_cast<DWORD>(cbFile / bytesPerSecond);
}

double PcmTimeMap::SecondsOf(DWORD cbBytes) const {
  const DWORD bytesPerSecond = m_format.nAvgBytesPerSec;
  return bytesPerSecond == 0 ? 0 : static_cast<double>(cbBytes) / bytesPerSecond;
}

ULONGLONG CbrTimeMap::PositionOf(DWORD msTime) const {
  const ULONGLONG bytesPerSecond = m_dwBitrate / 8;
  const ULONGLONG streamBytes = m_cbFile - m_dwFirstFrame;
  // The duration in whole seconds, cut to 32 bits.
  const auto seconds = static_cast<DWORD>(streamBytes / bytesPerSecond);
  // The milliseconds are cut to whole seconds first.
  const ULONGLONG wholeSeconds = msTime / 1000;
  // wholeSeconds * streamBytes / seconds, taken apart so that no product overflows 64 bits whatever the
  // file's size. A stream shorter than a second has no average per whole second; its bitrate gives the
  // position.
  const ULONGLONG offset = seconds == 0 ? wholeSeconds * bytesPerSecond
                                        : wholeSeconds * (streamBytes / seconds) +
                                              wholeSeconds * (streamBytes % seconds) / seconds;
  return m_dwFirstFrame + offset;
}

DWORD CbrTimeMap::Seconds() const {
  return static_cast<DWORD>((m_cbFile - m_dwFirstFrame) / (m_dwBitrate / 8));
}

double CbrTimeMap::SecondsOf(DWORD cbBytes, DWORD dwBitrate) {
  return static_cast<double>(cbBytes) / (dwBitrate / 8);
}

template <typename Table>
ULONGLONG TableTimeMap<Table>::PositionOf(DWORD msTime) const {
  if (msTime == 0) return m_dwFirstFrame;
  const LONG offset = m_table.TimeToByte(static_cast<float>(msTime));
  // The table's offset is an unsigned 32-bit count; the sum is formed in 64 bits so that it cannot wrap to
  // a byte before the one the time names.
  return static_cast<ULONGLONG>(static_cast<DWORD>(offset)) + m_dwFirstFrame;
}

template <typename Table>
DWORD TableTimeMap<Table>::Seconds() const {
  return WholeSeconds(m_table.GetDuration());
}

template class TableTimeMap<CVbriHeader>;
template class TableTimeMap<CXingHeader>;

}  // namespace quorvel::reader
