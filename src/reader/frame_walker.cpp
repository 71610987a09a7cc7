/*
 * Reads a file forwards through one sliding buffer and steps from frame to frame over it. The
 * walker asks the reader for four header bytes, then for the whole frame, and advances by the
 * length the header gives. Where the header doesn't fit the stream, it searches byte by byte for
 * the next confirmed frame and adds the gap to that frame's skipped count. Read errors surface as
 * a short count, so after a false result Failed() tells an error from the end of the frames.
 */
#include "reader/frame_walker.h"

#include <algorithm>
#include <cstring>

#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"
#include "mpeg/xing_header.h"

namespace quorvel::reader {
namespace {

namespace mp = quorvel::mpeg;

constexpr std::size_t kVbriTagOffset = 36;  // from the frame's first byte, in every mode

}  // namespace

// The buffer holds at least the longest frame and the next header, which Resync needs in one
// piece. A failed move also sets end of file, so nothing is read from a wrong position.
CForwardReader::CForwardReader(HANDLE hFile, ULONGLONG start, std::size_t cbBlock)
    : m_hFile(hFile), m_base(start), m_buffer(std::max(cbBlock, kLongestFrame + 4)) {
  LONG lHigh = static_cast<LONG>(start >> 32);
  SetLastError(ERROR_SUCCESS);
  if (SetFilePointer(hFile, static_cast<LONG>(start & 0xFFFFFFFFu), &lHigh, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    m_dwError = GetLastError();
    m_bFailed = true;
    m_bEof = true;
  }
}

// Needs free room in the buffer: a request for zero bytes would return zero and pass for the end
// of the file.
void CForwardReader::Fill() {
  DWORD cbRead = 0;
  if (!ReadFile(m_hFile, m_buffer.data() + m_end, static_cast<DWORD>(m_buffer.size() - m_end), &cbRead, nullptr)) {
    m_dwError = GetLastError();
    m_bFailed = true;
    m_bEof = true;
  } else if (cbRead == 0) {
    m_bEof = true;
  }
  m_end += cbRead;
}

std::size_t CForwardReader::Ensure(ULONGLONG at, std::size_t want) {
  if (at < m_base || at > m_base + m_end) return 0;
  if (at + want > m_base + m_end && !m_bEof) {
    // Bytes before `at` are dropped only when more must be read. With an 8192-byte buffer at base
    // 0, asking for 2885 bytes at 8000 moves 192 bytes to the front and reads up to 8000 more.
    const auto drop = static_cast<std::size_t>(at - m_base);
    std::memmove(m_buffer.data(), m_buffer.data() + drop, m_end - drop);
    m_end -= drop;
    m_base = at;
    while (m_end < m_buffer.size() && m_end < want && !m_bEof) Fill();
  }
  return static_cast<std::size_t>(std::min<ULONGLONG>(m_base + m_end - at, want));
}

ULONGLONG CForwardReader::Drain(std::size_t cbKeep) {
  // Keeping at most half leaves room to read after each shift.
  cbKeep = std::min(cbKeep, m_buffer.size() / 2);
  while (!m_bEof) {
    if (m_end == m_buffer.size()) {
      const std::size_t drop = m_end - cbKeep;
      std::memmove(m_buffer.data(), m_buffer.data() + drop, cbKeep);
      m_end = cbKeep;
      m_base += drop;
    }
    Fill();
  }
  return m_base + m_end;
}

CFrameWalker::CFrameWalker(HANDLE hFile, ULONGLONG start, DWORD dwFirstHeader, std::size_t cbBlock)
    : m_reader(hFile, start, cbBlock), m_dwFirst(dwFirstHeader), m_pos(start) {}

// Bitrate, padding and channel mode may differ, so variable bitrate streams pass.
bool CFrameWalker::Matches(DWORD h) const {
  return mp::IsValidHeader(h) && mp::VersionCode(h) == mp::VersionCode(m_dwFirst) &&
         mp::LayerCode(h) == mp::LayerCode(m_dwFirst) && mp::SampleRateIndex(h) == mp::SampleRateIndex(m_dwFirst);
}

bool CFrameWalker::Next(WalkedFrame* pFrame) {
  ULONGLONG cbSkipped = 0;
  for (;;) {
    if (m_reader.Ensure(m_pos, 4) < 4) return false;
    const DWORD h = mp::HeaderWordAt(m_reader.At(m_pos));
    if (!Matches(h)) {
      const ULONGLONG from = m_pos;
      if (!Resync()) return false;
      cbSkipped += m_pos - from;
      continue;
    }
    const std::size_t len = mp::FrameLengthOf(h).value_or(0);
    if (len == 0 || m_reader.Ensure(m_pos, len) < len) return false;
    pFrame->qwOffset = m_pos;
    pFrame->cbFrame = len;
    pFrame->dwHeader = h;
    pFrame->cbSkipped = cbSkipped;
    m_pos += len;
    return true;
  }
}

bool CFrameWalker::Resync() {
  for (ULONGLONG q = m_pos + 1;; ++q) {
    const std::size_t cb = m_reader.Ensure(q, kLongestFrame + 4);
    if (cb < 4) return false;
    const DWORD h = mp::HeaderWordAt(m_reader.At(q));
    if (!Matches(h)) continue;
    const std::size_t len = mp::FrameLengthOf(h).value_or(0);
    if (len == 0) continue;
    // Fewer than len + 4 bytes means the file ends here; a 417-byte frame then counts with exactly
    // 417 bytes left, not with 419.
    if (cb >= len + 4 ? Matches(mp::HeaderWordAt(m_reader.At(q) + len)) : cb == len) {
      m_pos = q;
      return true;
    }
  }
}

bool IsEncoderHeaderFrame(const BYTE* pbFrame, std::size_t cbFrame, DWORD dwHeader) {
  mp::ByteCursor cursor(pbFrame, cbFrame);
  if (cursor.SeekTo(kVbriTagOffset) && cursor.LooksAt("VBRI", 4)) return true;
  return cursor.SeekTo(CXingHeader::TagOffset(mp::VersionCode(dwHeader), mp::ChannelModeCode(dwHeader))) &&
         (cursor.LooksAt("Xing", 4) || cursor.LooksAt("Info", 4));
}

}  // namespace quorvel::reader
