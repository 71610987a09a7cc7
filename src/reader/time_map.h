// How a file's times and bytes convert: the one answer to "at which byte does this time lie", "how long
// does the file play" and "how long do these bytes play". The reader picks one map per file, when its
// search has found the first frame and the table in it (or when the host gives a PCM format), and asks
// it for every conversion; nothing else converts.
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
//   by up to a few hundred nanoseconds). Bytes that a table puts at one time (all bytes past its last
//   entry lie at the same time) span no time, and a span whose rounding would end it before it starts
//   spans none either: rounded alone, the end of such a span lies up to half a unit of single precision
//   on either side of its start, which in the tail of a long stream is milliseconds a sample, forward
//   or back.
// - Time 0 is the first frame in every mode, whatever a table says: one damaged entry must not lose the
//   head of the stream.
//
// A stream read front to back asks for spans that follow each other, so the span conversion keeps what
// the last one found: the time of its end (the next span's start) and where in the table that end lay.
// Both are checked before use and the table's walk from there is the walk from its start, so every span
// is exactly what the table's own ByteToTime gives for its two ends.
#pragma once

#include "mpeg/vbri_header.h"
#include "reader/frame_index.h"
#include "mpeg/xing_header.h"
#include "platform/windows_api.h"

namespace quorvel::reader {

class TimeMap {
 public:
  enum class Kind {
    None,  // nothing known: no position, no duration, spans of no time (no bitrate, no search yet)
    Pcm,   // raw PCM from the file's first byte, in the host's format
    Cbr,   // a constant bitrate: the file's average bytes per whole second from the first frame on
    Vbri,  // the first frame's VBRI table
    Xing,  // the first frame's Xing table
    // The stream's own frames (the exact timing a host asks for): the duration frames x samples per
    // frame / rate. Positions and spans are the reader's, which walks the frames between the index's
    // entries from the file (here a span is timed by the entries alone).
    Frames,
  };

  TimeMap() = default;
  // The format and tables stay where they are (the reader owns them) for as long as the map is used.
  static TimeMap ForPcm(const WAVEFORMATEX& format);
  static TimeMap ForCbr(DWORD dwFirstFrame, DWORD dwBitrate);  // no bitrate (0): Kind::None
  static TimeMap ForVbri(const CVbriHeader& table, DWORD dwFirstFrame);
  static TimeMap ForXing(const CXingHeader& table, DWORD dwFirstFrame);
  static TimeMap ForFrames(const CFrameIndex& index);

  Kind GetKind() const { return m_eKind; }
  // Whether PositionOf and Seconds need the file's size; the other maps take any value for it.
  bool PositionNeedsFileSize() const { return m_eKind == Kind::Cbr; }
  bool SecondsNeedFileSize() const { return m_eKind == Kind::Pcm || m_eKind == Kind::Cbr; }
  // Whether a span needs the file's position after it.
  bool SpansNeedPosition() const {
    return m_eKind == Kind::Vbri || m_eKind == Kind::Xing || m_eKind == Kind::Frames;
  }

  // The byte where the time begins, in a file of `cbFile` bytes; false when nothing is known.
  bool PositionOf(DWORD msTime, ULONGLONG cbFile, ULONGLONG* pPosition) const;
  // Whole seconds in a file of `cbFile` bytes; false when nothing is known.
  bool Seconds(ULONGLONG cbFile, DWORD* pSeconds) const;
  // The span of the `cbBytes` bytes that end at `position`, the file position after a read.
  double SecondsOf(ULONGLONG position, DWORD cbBytes);

 private:
  double TableSpan(ULONGLONG position, DWORD cbBytes);
  double TableSeconds(DWORD dwOffset);
  double XingSeconds(DWORD dwOffset);
  double VbriSeconds(DWORD dwOffset);

  Kind m_eKind = Kind::None;
  DWORD m_dwFirstFrame = 0;
  DWORD m_dwBitrate = 0;
  const WAVEFORMATEX* m_pFormat = nullptr;
  const CVbriHeader* m_pVbri = nullptr;
  const CXingHeader* m_pXing = nullptr;
  const CFrameIndex* m_pFrames = nullptr;
  // The table time of the end of the last span asked for.
  DWORD m_dwLastEnd = 0;
  double m_dLastEndSeconds = 0;
  bool m_bLastEndKnown = false;
  // Where the last table time was found: the Xing entry below it, the VBRI walk that passed it.
  int m_iXingEntry = -1;
  CVbriHeader::Walk m_VbriWalk;
};

}  // namespace quorvel::reader
