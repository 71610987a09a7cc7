#include "reader/time_map.h"

#include <algorithm>

namespace quorvel::reader {
namespace {

// Whole seconds of a table duration. A duration no reachable stream has (not a number, negative, or
// beyond 32 bits) has no truncation; it is held to the nearest end instead of faulting.
DWORD WholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<DWORD>(seconds);
}

// A 64-bit offset from the first frame as the tables take it, held at the largest they know.
DWORD OffsetWithin(ULONGLONG offset) { return offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(offset); }

// The byte where a time lies by a table: its offset from the first frame (an unsigned 32-bit count)
// plus the first frame's own offset, summed in 64 bits so that it cannot wrap to a byte before the one
// the time names. Time 0 is the first frame whatever the table says.
template <typename Table>
ULONGLONG TablePosition(const Table& table, DWORD dwFirstFrame, DWORD msTime) {
  if (msTime == 0) return dwFirstFrame;
  const LONG offset = table.TimeToByte(static_cast<float>(msTime));
  return static_cast<ULONGLONG>(static_cast<DWORD>(offset)) + dwFirstFrame;
}

}  // namespace

TimeMap TimeMap::ForPcm(const WAVEFORMATEX& format) {
  TimeMap map;
  map.m_eKind = Kind::Pcm;
  map.m_pFormat = &format;
  return map;
}

TimeMap TimeMap::ForCbr(DWORD dwFirstFrame, DWORD dwBitrate) {
  TimeMap map;
  // Every bitrate a header can give is at least 8000 bit/s; without one the map knows nothing.
  if (dwBitrate / 8 == 0) return map;
  map.m_eKind = Kind::Cbr;
  map.m_dwFirstFrame = dwFirstFrame;
  map.m_dwBitrate = dwBitrate;
  return map;
}

TimeMap TimeMap::ForVbri(const CVbriHeader& table, DWORD dwFirstFrame) {
  TimeMap map;
  map.m_eKind = Kind::Vbri;
  map.m_dwFirstFrame = dwFirstFrame;
  map.m_pVbri = &table;
  return map;
}

TimeMap TimeMap::ForXing(const CXingHeader& table, DWORD dwFirstFrame) {
  TimeMap map;
  map.m_eKind = Kind::Xing;
  map.m_dwFirstFrame = dwFirstFrame;
  map.m_pXing = &table;
  return map;
}

TimeMap TimeMap::ForFrames(const CFrameIndex& index) {
  TimeMap map;
  map.m_eKind = Kind::Frames;
  map.m_pFrames = &index;
  return map;
}

bool TimeMap::PositionOf(DWORD msTime, ULONGLONG cbFile, ULONGLONG* pPosition) const {
  switch (m_eKind) {
    case Kind::Pcm: {
      ULONGLONG position = static_cast<ULONGLONG>(msTime) * m_pFormat->nAvgBytesPerSec / 1000;
      // On a whole block, so that no sample frame is split.
      if (m_pFormat->nBlockAlign > 0) position -= position % m_pFormat->nBlockAlign;
      *pPosition = position;
      return true;
    }
    case Kind::Cbr: {
      const ULONGLONG bytesPerSecond = m_dwBitrate / 8;
      const ULONGLONG streamBytes = cbFile - m_dwFirstFrame;
      // The duration in whole seconds, cut to 32 bits.
      const auto seconds = static_cast<DWORD>(streamBytes / bytesPerSecond);
      // The milliseconds are cut to whole seconds first.
      const ULONGLONG wholeSeconds = msTime / 1000;
      // wholeSeconds * streamBytes / seconds, taken apart so that no product overflows 64 bits whatever
      // the file's size. A stream shorter than a second has no average per whole second; its bitrate
      // gives the position.
      const ULONGLONG offset = seconds == 0 ? wholeSeconds * bytesPerSecond
                                            : wholeSeconds * (streamBytes / seconds) +
                                                  wholeSeconds * (streamBytes % seconds) / seconds;
      *pPosition = m_dwFirstFrame + offset;
      return true;
    }
    case Kind::Vbri:
      *pPosition = TablePosition(*m_pVbri, m_dwFirstFrame, msTime);
      return true;
    case Kind::Xing:
      *pPosition = TablePosition(*m_pXing, m_dwFirstFrame, msTime);
      return true;
    case Kind::Frames:  // needs the file: the reader's own
    case Kind::None:
      break;
  }
  return false;
}

bool TimeMap::Seconds(ULONGLONG cbFile, DWORD* pSeconds) const {
  switch (m_eKind) {
    case Kind::Pcm: {
      const DWORD bytesPerSecond = m_pFormat->nAvgBytesPerSec;
      // A format of 0 bytes per second plays for no time rather than faulting.
      *pSeconds = bytesPerSecond == 0 ? 0 : static_cast<DWORD>(cbFile / bytesPerSecond);
      return true;
    }
    case Kind::Cbr:
      *pSeconds = static_cast<DWORD>((cbFile - m_dwFirstFrame) / (m_dwBitrate / 8));
      return true;
    case Kind::Vbri:
      *pSeconds = WholeSeconds(m_pVbri->GetDuration());
      return true;
    case Kind::Xing:
      *pSeconds = WholeSeconds(m_pXing->GetDuration());
      return true;
    case Kind::Frames:
      *pSeconds = static_cast<DWORD>(m_pFrames->Duration() / 10000000);
      return true;
    case Kind::None:
      break;
  }
  return false;
}

double TimeMap::SecondsOf(ULONGLONG position, DWORD cbBytes) {
  switch (m_eKind) {
    case Kind::Pcm: {
      const DWORD bytesPerSecond = m_pFormat->nAvgBytesPerSec;
      return bytesPerSecond == 0 ? 0 : static_cast<double>(cbBytes) / bytesPerSecond;
    }
    case Kind::Cbr:
      return static_cast<double>(cbBytes) / (m_dwBitrate / 8);
    case Kind::Vbri:
    case Kind::Xing:
      return TableSpan(position, cbBytes);
    case Kind::Frames:
      // The reader times the frames' bytes from the file (CMpegAudioReader::GetTimeOfBytes); without it,
      // the entries alone.
      return m_pFrames->SecondsAtEntries(position) -
             m_pFrames->SecondsAtEntries(position - std::min<ULONGLONG>(position, cbBytes));
    case Kind::None:
      break;
  }
  return 0;
}

double TimeMap::TableSpan(ULONGLONG position, DWORD cbBytes) {
  // Offsets in 32-bit arithmetic, as the tables take them, while the position is one they can express;
  // past 4 GiB the bytes play at the end of the table.
  DWORD end = static_cast<DWORD>(position) - m_dwFirstFrame;
  DWORD start = static_cast<DWORD>(position) - cbBytes - m_dwFirstFrame;
  if (position > 0xFFFFFFFFu) {
    end = OffsetWithin(position - m_dwFirstFrame);
    start = OffsetWithin(position - cbBytes - m_dwFirstFrame);
  }
  // The common case first: the span begins where the last one ended.
  const double dStartSeconds =
      m_bLastEndKnown && m_dwLastEnd == start ? m_dLastEndSeconds : TableSeconds(start);
  const double dEndSeconds = TableSeconds(end);
  m_dwLastEnd = end;
  m_dLastEndSeconds = dEndSeconds;
  m_bLastEndKnown = true;
  // Bytes that the table puts at one time (past its last point) play no time, and no rounding makes a
  // span end before it starts. Otherwise the end rounded to single precision, the start not (see the top
  // of the header).
  if (!(dEndSeconds > dStartSeconds)) return 0;
  const double dSeconds = static_cast<float>(dEndSeconds) - dStartSeconds;
  return dSeconds > 0 ? dSeconds : 0;
}

double TimeMap::TableSeconds(DWORD dwOffset) {
  return m_eKind == Kind::Xing ? XingSeconds(dwOffset) : VbriSeconds(dwOffset);
}

double TimeMap::XingSeconds(DWORD dwOffset) {
  const CXingHeader& table = *m_pXing;
  if (!table.SegmentsInOrder()) return table.ByteToTime(dwOffset);
  const double v = table.OffsetIn256ths(dwOffset);
  // Consecutive offsets nearly always share the entry below them, or move on to the next one.
  if (!table.EntryHolds(m_iXingEntry, v)) {
    m_iXingEntry = table.EntryHolds(m_iXingEntry + 1, v) ? m_iXingEntry + 1 : table.EntryBelow(v);
  }
  return table.TimeAboveEntry(m_iXingEntry, v);
}

double TimeMap::VbriSeconds(DWORD dwOffset) {
  const CVbriHeader& table = *m_pVbri;
  if (!table.SumsGrow()) return table.ByteToTime(dwOffset);
  // The walk goes on from where the last offset left it unless this one lies before that segment.
  if (m_VbriWalk.cSummed > 0 && table.SegmentStart(m_VbriWalk) > dwOffset) m_VbriWalk = {};
  table.WalkTo(dwOffset, &m_VbriWalk);
  return table.TimeAt(dwOffset, m_VbriWalk);
}

}  // namespace quorvel::reader
