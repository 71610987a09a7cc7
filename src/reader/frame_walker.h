// The walk over a stream's frames that every part which needs the frames themselves shares: the frame
// index of exact timing, and the command line's `info --frames` and `seekmap`.
//
// The walk follows frame lengths from a first frame. A frame is a header of the first frame's stream
// (the same version, layer and sample rate); where none stands, the bytes up to the next place where
// such a frame is followed by another one (or by the end of the file) are passed over. A frame cut
// short by the end of the file is not a frame. Whether the first frame is an encoder's header frame is
// for the caller to decide (IsEncoderHeaderFrame).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/windows_api.h"

namespace quorvel::reader {

// The longest frame there is: MPEG-1 Layer II/III at 448 kbit/s and 32 kHz, padded.
inline constexpr std::size_t kLongestFrame = 2881;

// A file read forwards from one offset in blocks, keeping the bytes from the last position asked for:
// positions asked for never go backwards.
class CForwardReader {
 public:
  CForwardReader(HANDLE hFile, ULONGLONG start, std::size_t cbBlock);

  // Makes as much of [at, at + want) available as the file holds; how many bytes that is (0 for a
  // position before the bytes kept or beyond those read).
  std::size_t Ensure(ULONGLONG at, std::size_t want);
  const BYTE* At(ULONGLONG at) const { return m_buffer.data() + (at - m_base); }
  // Reads on to the end of the file, keeping at least its last cbKeep bytes; where the file ends.
  ULONGLONG Drain(std::size_t cbKeep);
  bool Failed() const { return m_bFailed; }
  DWORD Error() const { return m_dwError; }  // the system's code of the failed read or move

 private:
  void Fill();

  HANDLE m_hFile;
  ULONGLONG m_base;  // file offset of m_buffer[0]
  std::vector<BYTE> m_buffer;
  std::size_t m_end = 0;  // bytes held
  bool m_bEof = false;
  bool m_bFailed = false;
  DWORD m_dwError = 0;
};

struct WalkedFrame {
  ULONGLONG qwOffset = 0;
  std::size_t cbFrame = 0;
  DWORD dwHeader = 0;
  ULONGLONG cbSkipped = 0;  // passed over just before it, where no frame stood
};

class CFrameWalker {
 public:
  // From the frame at `start`, of the stream whose first header is dwFirstHeader.
  CFrameWalker(HANDLE hFile, ULONGLONG start, DWORD dwFirstHeader, std::size_t cbBlock);

  // The next frame; false at the end of the frames (or when the file can't be read: Failed()).
  bool Next(WalkedFrame* pFrame);
  // The bytes of the frame Next just gave.
  const BYTE* At(ULONGLONG at) const { return m_reader.At(at); }
  CForwardReader& Reader() { return m_reader; }
  bool Failed() const { return m_reader.Failed(); }

 private:
  bool Matches(DWORD dwHeader) const;
  // The next place after the current one where a frame is followed by another (or by the end).
  bool Resync();

  CForwardReader m_reader;
  DWORD m_dwFirst;
  ULONGLONG m_pos;
};

// An encoder's header frame, which plays no audio: Xing or Info after the side information, or VBRI at
// its fixed place.
bool IsEncoderHeaderFrame(const BYTE* pbFrame, std::size_t cbFrame, DWORD dwHeader);

}  // namespace quorvel::reader
