// A bounded reader over (pointer, count): every read proves it fits before it touches a byte, and a read
// that does not fit reads nothing and reports false. The table parsers read file bytes only through it.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/windows_api.h"

namespace quorvel::mpeg {

class ByteCursor {
 public:
  ByteCursor(const BYTE* pBytes, std::size_t cbSize) : m_pBytes(pBytes), m_cbSize(pBytes ? cbSize : 0) {}

  std::size_t Position() const { return m_pos; }
  std::size_t Remaining() const { return m_cbSize - m_pos; }
  bool Fits(std::size_t cbNeed) const { return cbNeed <= m_cbSize - m_pos; }

  // Moves to an absolute position; false (and no move) past the end.
  bool SeekTo(std::size_t pos) {
    if (pos > m_cbSize) return false;
    m_pos = pos;
    return true;
  }
  bool Skip(std::size_t cb) {
    if (!Fits(cb)) return false;
    m_pos += cb;
    return true;
  }
  // True when the next bytes equal `tag` (of `cbTag` bytes); the position does not move.
  bool LooksAt(const char* tag, std::size_t cbTag) const {
    return Fits(cbTag) && std::memcmp(m_pBytes + m_pos, tag, cbTag) == 0;
  }
  // Reads `cb` (1 to 4) bytes, most significant first.
  bool ReadBigEndian(std::size_t cb, DWORD* pValue) {
    if (cb == 0 || cb > 4 || !Fits(cb)) return false;
    DWORD value = 0;
    for (std::size_t i = 0; i < cb; ++i) value = (value << 8) | m_pBytes[m_pos + i];
    m_pos += cb;
    *pValue = value;
    return true;
  }
  bool ReadBytes(BYTE* pOut, std::size_t cb) {
    if (!Fits(cb)) return false;
    std::memcpy(pOut, m_pBytes + m_pos, cb);
    m_pos += cb;
    return true;
  }

 private:
  const BYTE* m_pBytes;
  std::size_t m_cbSize;
  std::size_t m_pos = 0;
};

}  // namespace quorvel::mpeg
