// The VBRI header of a variable-bitrate stream's first frame: a frame count and a seek table in which
// entry i is the byte size of the i-th run of a fixed number of frames.
//
// The table holds n + 1 entries for a header that says n, and the conversions cut the playing time into
// n + 1 equal segments, one per entry. Both conversions walk the table and stop at its last entry; a
// time at or past the end maps to the sum of all entries, an offset at or past that sum to the duration.
// Units: times in milliseconds go into TimeToByte and seconds come out of ByteToTime and GetDuration;
// offsets are bytes from the first frame's first byte. TimeToByte rounds the segment length to single
// precision and ByteToTime keeps it in double, as the positions stored by hosts were computed.
#pragma once

#include <cfloat>
#include <cstddef>

#include "platform/windows_api.h"

// The conversions' times are the same in every build and on every thread only where float and double
// arithmetic rounds to its own type at every step (SSE2 registers; the 32-bit build asks for them).
static_assert(FLT_EVAL_METHOD == 0, "float and double arithmetic must round to its type at every step");

struct VbriData {
  INT nSampleRate;
  INT nVersion;
  float fDelay;
  INT nQuality;
  DWORD dwBytes;
  DWORD dwFrames;
  DWORD nTableSize;  // n, the header's entry count: the table holds n + 1 entries
  INT nTableScale;
  INT nEntryBytes;
  DWORD nEntryFrames;
  INT* pTable;
};

class CVbriHeader {
 public:
  CVbriHeader() = default;
  ~CVbriHeader();
  CVbriHeader(const CVbriHeader&) = delete;
  CVbriHeader& operator=(const CVbriHeader&) = delete;

  // 0 when a VBRI header was found and read whole, 1 when not.
  INT Parse(const BYTE* pbFrame, std::size_t cbFrame);

  double GetDuration() const;            // seconds
  LONG TimeToByte(float msTime) const;   // byte offset from the first frame
  double ByteToTime(DWORD dwOffset) const;  // seconds

  // ByteToTime in its steps, for a caller that follows a stream and keeps its walk: ByteToTime(x) is
  // TimeAt(x, w) for the Walk w that WalkTo(x, &w) leaves, from a fresh one or, when the sums grow with
  // every entry (SumsGrow), from one left by an earlier offset whose segment does not begin after x
  // (SegmentStart(w) <= x): the walk goes on with the same steps, so the times are the same.
  struct Walk {
    DWORD cSummed = 0;        // entries summed
    DWORD cbEnd = 0;          // the byte offset at which the last of them ends: their 32-bit sum
    double secondsEnd = 0;    // the time at which it ends: the segment length added once per entry
  };
  // Every entry is at least 0 and the sum of them all fits 32 bits: the running sum never goes back.
  bool SumsGrow() const { return m_bSumsGrow; }
  // Walks on until a segment ends beyond dwOffset or the table ends; a walk that already stands at such
  // a segment stays.
  void WalkTo(DWORD dwOffset, Walk* pWalk) const {
    const DWORD cEntries = m_pData->nTableSize + 1;
    while (pWalk->cSummed == 0 || (pWalk->cbEnd <= dwOffset && pWalk->cSummed < cEntries)) {
      pWalk->cbEnd += static_cast<DWORD>(m_pData->pTable[pWalk->cSummed]);
      ++pWalk->cSummed;
      pWalk->secondsEnd += m_dSecondsPerSegment;
    }
  }
  // Where the segment the walk stands at begins (after at least one step).
  DWORD SegmentStart(const Walk& walk) const {
    return walk.cbEnd - static_cast<DWORD>(m_pData->pTable[walk.cSummed - 1]);
  }
  // The time of dwOffset in the segment the walk stands at; bytes after the stream the table covers
  // play at its end.
  double TimeAt(DWORD dwOffset, const Walk& walk) const;

  // Sample rate in Hz from bytes 1 and 2 of a frame (at least 3 bytes); 0 for a reserved combination.
  static INT DecodeSampleRate(const BYTE* pbFrame);

  const VbriData* Data() const { return m_pData; }

 private:
  void Free();
  DWORD SamplesPerFrame() const;

  // The header is read through a bounded cursor local to Parse; the object keeps no read position.
  VbriData* m_pData = nullptr;
  // Worked out by Parse for the conversions: the length of one segment in seconds (double precision),
  // and whether the running sum of the entries grows with every entry.
  double m_dSecondsPerSegment = 0;
  bool m_bSumsGrow = false;
};
