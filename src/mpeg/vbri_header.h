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

#include <cstddef>

#include "platform/windows_api.h"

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

  // Sample rate in Hz from bytes 1 and 2 of a frame (at least 3 bytes); 0 for a reserved combination.
  static INT DecodeSampleRate(const BYTE* pbFrame);

  const VbriData* Data() const { return m_pData; }

 private:
  void Free();
  DWORD SamplesPerFrame() const;

  // The header is read through a bounded cursor local to Parse; the object keeps no read position.
  VbriData* m_pData = nullptr;
};
