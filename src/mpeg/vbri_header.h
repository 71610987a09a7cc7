// The VBRI header of a variable-bitrate stream's first frame: a frame count and a seek table in which
// entry i is the byte size of the i-th run of a fixed number of frames.
//
// The table holds n + 1 entries for a header that says n, and the conversions cut the playing time into
// n + 1 equal segments, one per entry. Both conversions walk the table and stop at its last entry; a
// time at or past the end maps to the sum of all entries, an offset at or past that sum to the duration.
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
  DWORD nTableSize;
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
  // Reads `size` (1 to 4) bytes at the read position, most significant first, and moves past them. The
  // caller has proved that they lie within the frame bytes.
  INT ReadBigEndian(const BYTE* pbFrame, INT size);

  const VbriData* Data() const { return m_pData; }

 private:
  void Free();
  DWORD SamplesPerFrame() const;

  VbriData* m_pData = nullptr;
  INT m_nPos = 0;
};
