// Where the frames of a stream lie, for timing a file by its own frames instead of by its average
// bitrate or its table: every frame plays the same number of samples, so the frame that plays at a
// time is the time × rate ÷ samples per frame-th, and the stream lasts frames × samples ÷ rate.
//
// The walk follows frame lengths from the first frame, as `info --frames` does: a frame is a header of
// the first frame's stream (same version, layer and sample rate); where none stands, the bytes up to the
// next place where such a frame is followed by another one (or by the end of the file) are passed over.
// An encoder's header frame (Xing, Info or VBRI) at the start plays no audio and is not counted. A frame
// cut short by the end of the file is not a frame.
//
// The index keeps the offset of every kFramesPerEntry-th frame, 4 bytes an entry counted from the first
// frame: an hour of 128 kbit/s audio at 44.1 kHz (137,813 frames) takes 34 KB. The frames between two
// entries are walked again from the file when a seek needs one of them exactly; a span of bytes is
// timed by the entries around it, linearly in between (exact at every entry, and for frames of one
// size everywhere).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows_api.h"

namespace quorvel::reader {

class CFrameIndex {
 public:
  static constexpr DWORD kFramesPerEntry = 16;

  // Walks the stream of the open file from its first frame. The file position is left anywhere. False
  // when the file can't be read or the header is no frame's; the index is then empty.
  bool Build(HANDLE hFile, ULONGLONG cbFile, DWORD dwFirstFrame, DWORD dwHeader);
  void Clear();

  bool IsBuilt() const { return m_bBuilt; }
  // What it was built for: the same file holds the same stream at the same place.
  bool Describes(ULONGLONG cbFile, DWORD dwFirstFrame, DWORD dwHeader) const {
    return m_bBuilt && cbFile == m_cbFile && dwFirstFrame == m_dwFirstFrame && dwHeader == m_dwHeader;
  }
  ULONGLONG FrameCount() const { return m_qwFrames; }
  DWORD SampleRate() const { return m_dwRate; }
  DWORD SamplesPerFrame() const { return m_dwSamplesPerFrame; }
  // The stream's duration, frames × samples per frame ÷ rate, in 100 ns units (truncated).
  REFERENCE_TIME Duration() const;
  // When frame `index` starts, in 100 ns units (truncated); the duration for the frame after the last.
  REFERENCE_TIME TimeOfFrame(ULONGLONG index) const;
  // The index of the frame that plays at `rtTime` (FrameCount() at or past the end).
  ULONGLONG FrameAt(REFERENCE_TIME rtTime) const;
  // The file offset where frame `index` starts (the audio's end for FrameCount() or beyond); walks the
  // frames from the entry before it, reading them from the file.
  bool OffsetOfFrame(HANDLE hFile, ULONGLONG index, ULONGLONG* pOffset) const;
  // The playing time at byte `offset` of the file, in seconds: the entries' times, linear in between;
  // 0 before the first frame, the duration past the audio's end.
  double SecondsAt(ULONGLONG offset) const;
  // Bytes held by the entries.
  std::size_t EntryBytes() const { return m_entries.capacity() * sizeof(DWORD); }

 private:
  bool m_bBuilt = false;
  ULONGLONG m_cbFile = 0;
  DWORD m_dwFirstFrame = 0;
  DWORD m_dwHeader = 0;
  DWORD m_dwRate = 0;
  DWORD m_dwSamplesPerFrame = 0;
  ULONGLONG m_qwFrames = 0;
  ULONGLONG m_qwAudioEnd = 0;  // where the last frame ends
  // Entry k: the offset, from the first frame, of frame k × kFramesPerEntry.
  std::vector<DWORD> m_entries;
};

}  // namespace quorvel::reader
