// Where the frames of a stream lie, for timing a file by its own frames instead of by its average
// bitrate or its table: every frame plays the same number of samples, so the frame that plays at a
// time is the time × rate ÷ samples per frame-th, and the stream lasts frames × samples ÷ rate.
//
// The frames are those of the walk that `info --frames` makes too (reader/frame_walker.h). An encoder's
// header frame (Xing, Info or VBRI) at the start plays no audio and is not counted.
//
// The index keeps the offset of every kFramesPerEntry-th frame, 4 bytes an entry counted from the first
// frame: an hour of 128 kbit/s audio at 44.1 kHz (137,813 frames) takes 34 KB. The frames between two
// entries are walked again from the file when a seek or a time needs them: a byte is timed by the frame
// that holds it (its start time, and the part of the frame before the byte), so every frame's first byte
// lies at that frame's own time. Bytes between frames (where no frame stood) play no time. The frames of
// the last entry walked are kept, so that a stream timed front to back walks each entry once.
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
  // The index of the frame that plays at `rtTime`: the last one whose (truncated) start is not after it,
  // so that the time of a frame gives that frame again (FrameCount() at or past the end).
  ULONGLONG FrameAt(REFERENCE_TIME rtTime) const;
  // The file offset where frame `index` starts (the audio's end for FrameCount() or beyond); walks the
  // frames from the entry before it, reading them from the file.
  bool OffsetOfFrame(HANDLE hFile, ULONGLONG index, ULONGLONG* pOffset) const;
  // The playing time at byte `offset` of the file, in seconds, by the frame that holds it; 0 before the
  // first frame, the duration past the audio's end. The frames of the offset's entry are read from the
  // file when they are not the ones kept: *pbMoved then tells that the file position was moved. Where
  // they can't be read, the entries' times answer, linear in between.
  double SecondsAt(HANDLE hFile, ULONGLONG offset, bool* pbMoved);
  // The same by the entries alone, without the file: exact at every entry, linear in between.
  double SecondsAtEntries(ULONGLONG offset) const;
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
  // The frames of one entry, as last read: their offsets (from the first frame) and where each ends.
  bool LoadEntry(HANDLE hFile, ULONGLONG entry);
  ULONGLONG m_qwKeptEntry = ~0ull;
  DWORD m_cKept = 0;
  DWORD m_adwKeptStart[kFramesPerEntry] = {};
  DWORD m_adwKeptEnd[kFramesPerEntry] = {};
};

}  // namespace quorvel::reader
