// The Xing header of a variable-bitrate stream's first frame: frame count, byte count and a 100-entry
// table of contents mapping percentages of the playing time to 256ths of the stream's bytes.
//
// The tag sits after the frame header and the Layer III side information, at a distance that depends on
// the version and channel mode only. Fields are present by flag; a field whose flag is clear takes no
// room. The conversions round some intermediate values to single precision on purpose: stored positions
// and times elsewhere were computed that way, and a seek must land on the same bytes.
#pragma once

#include <cfloat>
#include <cstddef>

#include "platform/windows_api.h"

// The conversions' times are the same in every build and on every thread only where float and double
// arithmetic rounds to its own type at every step (SSE2 registers; the 32-bit build asks for them).
static_assert(FLT_EVAL_METHOD == 0, "float and double arithmetic must round to its type at every step");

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
  double ByteToTime(DWORD dwOffset) const;  // seconds

  // ByteToTime in its steps, for a caller that follows a stream and keeps the entry it found: in an
  // ordered table with a byte count (SegmentsInOrder), the time of an offset is TimeAboveEntry(i, v),
  // with v its OffsetIn256ths and i the one entry for which EntryHolds(i, v) (EntryBelow finds it).
  bool SegmentsInOrder() const { return m_bSegmentsInOrder; }
  // The offset in 256ths of the byte count (which must not be 0). The quotient keeps its fraction: cut to
  // whole 256ths of the bytes, the times of consecutive reads would stand still for most reads (or step
  // back by a rounding) and jump at the next 256th. The product is exact in double precision for every
  // 32-bit offset, so nothing wraps from 16 MiB on.
  double OffsetIn256ths(DWORD dwOffset) const { return static_cast<double>(dwOffset) * 256 / m_dBytes; }
  // Whether i (-1 to 99) is the last entry below v: it is below v (or i is -1, no entry below), and the
  // next one is not (or there is none). False for any other i.
  bool EntryHolds(int i, double v) const {
    if (i < -1 || i >= static_cast<int>(kTocEntries)) return false;
    return (i < 0 || m_adToc[i] < v) && (i + 1 >= static_cast<int>(kTocEntries) || !(m_adToc[i + 1] < v));
  }
  // The last entry below v in an ordered table (-1 when none is), found by halving.
  int EntryBelow(double v) const;
  // The time of v above entry i (-1 when no entry is below v); only entries 0 to 98 add a fraction.
  double TimeAboveEntry(int i, double v) const {
    if (i >= 0 && i < static_cast<int>(kTocEntries) - 1) {
      const auto c = static_cast<float>(i + (v - m_adToc[i]) / (m_adToc[i + 1] - m_adToc[i]));
      return m_dDuration * (static_cast<double>(c) * static_cast<double>(kHundredth));
    }
    const float c = i < 0 ? 0.0f : static_cast<float>(i);
    return m_dDuration * (static_cast<double>(c) * static_cast<double>(kHundredth));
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
  // True when no TOC entry is below the one before it, as in every file an encoder wrote: ByteToTime
  // then finds its entry by halving instead of walking the table.
  bool m_bTocInOrder = true;
  // Worked out when the header changes rather than per conversion: the duration, whether the table is
  // ordered and has a byte count, the byte count and the entries as doubles (exact), as the conversions
  // use them.
  double m_dDuration = 0;
  bool m_bSegmentsInOrder = false;
  double m_dBytes = 0;
  double m_adToc[100] = {};

  static constexpr std::size_t kTocEntries = 100;
  // 0.01 as the conversions take it: the single-precision constant, slightly below a hundredth.
  static constexpr float kHundredth = 0.01f;

  void NoteTocOrder();
};
