// The Xing header of a variable-bitrate stream's first frame: frame count, byte count and a 100-entry
// table of contents mapping percentages of the playing time to 256ths of the stream's bytes.
//
// The tag sits after the frame header and the Layer III side information, at a distance that depends on
// the version and channel mode only. Fields are present by flag; a field whose flag is clear takes no
// room. The conversions round some intermediate values to single precision on purpose: stored positions
// and times elsewhere were computed that way, and a seek must land on the same bytes.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/windows_api.h"

struct XingData {
  DWORD dwFlags;
  DWORD dwFrames;
  DWORD dwBytes;
  BYTE abToc[100];
  DWORD dwQuality;
};

class CXingHeader {
 public:
  static constexpr DWORD kFlagFrames = 0x1;
  static constexpr DWORD kFlagBytes = 0x2;
  static constexpr DWORD kFlagToc = 0x4;
  static constexpr DWORD kFlagQuality = 0x8;

  CXingHeader() = default;
  virtual ~CXingHeader();
  CXingHeader(const CXingHeader&) = delete;
  CXingHeader& operator=(const CXingHeader&) = delete;

  // Stores the first frame's codes and rate and starts a fresh, zero-filled record; false when the
  // record cannot be allocated.
  bool Configure(WORD wVersion, WORD wLayer, INT nSampleRate, WORD wChannelMode);
  // True when the tag "Xing" is at its place and the whole header lies within the `cbFrame` bytes.
  bool Parse(const BYTE* pbFrame, std::size_t cbFrame);
  // Gives the fields whose flags were clear values from what the caller knows of the file: the byte
  // count of the stream, the frame count that byte count holds at the first frame's length, and a TOC
  // that spreads time evenly over the bytes. Call after a successful Parse.
  void FillAbsentFields(DWORD dwStreamBytes, WORD wFirstFrameLength);

  double GetDuration() const;        // seconds
  LONG TimeToByte(float msTime) const;  // byte offset from the first frame
  // Seconds. Asked for every sample: the common case, an ordered table with a byte count and an offset
  // in the segment the last call found (which nearly every offset of a stream read front to back
  // shares), is answered here; every other case by the search.
  double ByteToTime(DWORD dwOffset) const {
    if (m_bSegmentHint) {
      const double v = OffsetIn256ths(dwOffset);
      const int i = LastSegmentHolding(v);
      if (i >= 0) return TimeInSegment(i, v);
      return TimeOfSearched(v);
    }
    return ByteToTimeSearched(dwOffset);
  }

  // The common case of ByteToTime alone: the time of an offset in the segment the last search found,
  // in an ordered table with a byte count. False, with nothing stored, for any other offset.
  bool TimeInLastSegment(DWORD dwOffset, double* pSeconds) const {
    if (!m_bSegmentHint) return false;
    const double v = OffsetIn256ths(dwOffset);
    const int i = LastSegmentHolding(v);
    if (i < 0) return false;
    *pSeconds = TimeInSegment(i, v);
    return true;
  }

  const XingData* Data() const { return m_pData; }
  // Tag position from the frame's first byte.
  static std::size_t TagOffset(WORD wVersion, WORD wChannelMode);

 private:
  WORD m_wVersion = 0;
  WORD m_wLayer = 0;
  INT m_nSampleRate = 0;
  WORD m_wChannelMode = 0;
  XingData* m_pData = nullptr;
  // True when no TOC entry is below the one before it, as in every file an encoder wrote: ByteToTime,
  // asked twice for every sample, then finds its entry by halving instead of walking the table.
  bool m_bTocInOrder = true;
  // What ByteToTime needs of every call, worked out when the header changes rather than per sample:
  // the duration, and (in an ordered table) the entry the last call found, which the next offset of a
  // stream read front to back nearly always shares. The entry is only a hint, checked before use, so
  // the result never depends on it; it is atomic so that a stray call from another thread is harmless.
  double m_dDuration = 0;
  mutable std::atomic<int> m_iLastEntry{-1};
  // The hint may be tried: a record with a byte count and an ordered table.
  bool m_bSegmentHint = false;
  // The record's byte count as a double (exact), as the conversions use it.
  double m_dBytes = 0;
  // The table's entries as doubles (exact), as the conversions use them.
  double m_adToc[100] = {};

  static constexpr std::size_t kTocEntries = 100;
  // 0.01 as the conversions take it: the single-precision constant, slightly below a hundredth.
  static constexpr float kHundredth = 0.01f;

  void NoteTocOrder();
  int EntryBelowInOrder(double v) const;
  double ByteToTimeSearched(DWORD dwOffset) const;
  // The time of v in an ordered table with a byte count, its entry found by the search.
  double TimeOfSearched(double v) const;
  // The time of v above entry i (-1 when no entry is below v).
  double TimeAboveEntry(int i, double v) const;
  // The offset in 256ths of the byte count (which must not be 0). The quotient keeps its fraction: cut to
  // whole 256ths of the bytes, the times of consecutive reads would stand still for most reads (or step
  // back by a rounding) and jump at the next 256th. The product is exact in double precision for every
  // 32-bit offset, so nothing wraps from 16 MiB on.
  double OffsetIn256ths(DWORD dwOffset) const { return static_cast<double>(dwOffset) * 256 / m_dBytes; }
  // The segment the last search found (0 to 98) when v lies in it (its entry below v, its next entry not);
  // -1 otherwise. With m_bSegmentHint only.
  int LastSegmentHolding(double v) const {
    const int i = m_iLastEntry.load(std::memory_order_relaxed);
    return static_cast<unsigned>(i) < kTocEntries - 1 && m_adToc[i] < v && !(m_adToc[i + 1] < v) ? i : -1;
  }
  // The time of v within segment i (0 to 98), whose entry lies below v and whose next entry does not.
  double TimeInSegment(int i, double v) const {
    const auto c = static_cast<float>(i + (v - m_adToc[i]) / (m_adToc[i + 1] - m_adToc[i]));
    return m_dDuration * (static_cast<double>(c) * static_cast<double>(kHundredth));
  }
};
