// How each way of reading a file turns a time into a byte, a file into its duration, and the bytes just
// read into the time they span: one small map per mode, each mode's arithmetic in one place. The reader's
// SeekToTime, GetDuration and GetTimeOfBytes ask the file what a map needs (size, position, bitrate) and
// forward to it.
//
// Units: times go in as milliseconds (unsigned 32-bit), durations come out as whole seconds and spans
// of bytes as seconds (double). Positions and sizes are 64-bit bytes from the file's first byte; table
// offsets are 32-bit bytes from the first frame's first byte.
//
// Precision, and why: every integer step truncates, and the conversions round exactly where the
// positions and sample times that hosts have stored were computed, so a seek lands on the same byte and
// a sample carries the same time as it always has.
// - PCM and CBR work in unsigned integers (64-bit products, so nothing wraps), except that a span of
//   bytes is divided in double precision.
// - The tables take the time as a single-precision float. A span is the table time of its end, rounded
//   to single precision, less the table time of its start kept in double: one side rounded and not the
//   other, as the stored sample times were made (rounding both, or neither, moves a VBR sample's length
//   by up to a few hundred nanoseconds).
// - Time 0 is the first frame in every mode, whatever a table says: one damaged entry must not lose the
//   head of the stream.
#pragma once

#include <optional>

#include "mpeg/vbri_header.h"
#include "mpeg/xing_header.h"
#include "platform/windows_api.h"

namespace quorvel::reader {

// Raw PCM from the file's first byte, in the host's format.
class PcmTimeMap {
 public:
  explicit PcmTimeMap(const WAVEFORMATEX& format) : m_format(format) {}
  // The byte where the time begins, on a whole block so that no sample frame is split.
  ULONGLONG PositionOf(DWORD msTime) const;
  // Whole seconds in a file of `cbFile` bytes; 0 for a format of 0 bytes per second.
  DWORD SecondsIn(ULONGLONG cbFile) const;
  double SecondsOf(DWORD cbBytes) const;

 private:
  const WAVEFORMATEX& m_format;
};

// A constant bitrate: the file's average bytes per whole second from the first frame to its end.
class CbrTimeMap {
 public:
  CbrTimeMap(ULONGLONG cbFile, DWORD dwFirstFrame, DWORD dwBitrate)
      : m_cbFile(cbFile), m_dwFirstFrame(dwFirstFrame), m_dwBitrate(dwBitrate) {}
  ULONGLONG PositionOf(DWORD msTime) const;
  DWORD Seconds() const;
  // Needs the bitrate alone.
  static double SecondsOf(DWORD cbBytes, DWORD dwBitrate);

 private:
  ULONGLONG m_cbFile;
  DWORD m_dwFirstFrame;
  DWORD m_dwBitrate;
};

// The table time of the end of the last span asked for. A stream read front to back begins each span
// where the last one ended, so the table is asked once per span instead of twice; the times are the
// table's own (a table time depends on the offset alone), so every span is what two questions give.
// Belongs to one table: whoever changes the table clears it.
struct SpanMemo {
  DWORD dwEnd = 0;
  double dEndSeconds = 0;
  bool bValid = false;
};

// A VBRI or Xing table: TimeToByte, ByteToTime and GetDuration of the table object.
template <typename Table>
class TableTimeMap {
 public:
  TableTimeMap(const Table& table, DWORD dwFirstFrame) : m_table(table), m_dwFirstFrame(dwFirstFrame) {}
  ULONGLONG PositionOf(DWORD msTime) const;
  DWORD Seconds() const;
  // The span of the `cbBytes` bytes that end at `position`, the file position after a read. The memo,
  // when given, answers the start from the last span's end and keeps this span's end.
  double SecondsOf(ULONGLONG position, DWORD cbBytes, SpanMemo* pMemo = nullptr) const;

 private:
  const Table& m_table;
  DWORD m_dwFirstFrame;
};

namespace detail {
// A 64-bit offset from the first frame as the tables take it, held at the largest they know.
inline DWORD OffsetWithin(ULONGLONG offset) {
  return offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(offset);
}
}  // namespace detail

// Inline: asked for every sample.
template <typename Table>
inline double TableTimeMap<Table>::SecondsOf(ULONGLONG position, DWORD cbBytes, SpanMemo* pMemo) const {
  // Offsets in 32-bit arithmetic, as the tables take them, while the position is one they can express;
  // past 4 GiB the bytes play at the end of the table.
  DWORD end = static_cast<DWORD>(position) - m_dwFirstFrame;
  DWORD start = static_cast<DWORD>(position) - cbBytes - m_dwFirstFrame;
  if (position > 0xFFFFFFFFu) {
    end = detail::OffsetWithin(position - m_dwFirstFrame);
    start = detail::OffsetWithin(position - cbBytes - m_dwFirstFrame);
  }
  const double dEndSeconds = m_table.ByteToTime(end);
  double dStartSeconds;
  if (pMemo != nullptr && pMemo->bValid && pMemo->dwEnd == start) {
    dStartSeconds = pMemo->dEndSeconds;
  } else {
    dStartSeconds = m_table.ByteToTime(start);
  }
  if (pMemo != nullptr) *pMemo = SpanMemo{end, dEndSeconds, true};
  // The end rounded to single precision, the start not (see the top of the header).
  return static_cast<float>(dEndSeconds) - dStartSeconds;
}

extern template class TableTimeMap<CVbriHeader>;
extern template class TableTimeMap<CXingHeader>;

}  // namespace quorvel::reader
