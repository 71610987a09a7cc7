#include "reader/frame_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"
#include "mpeg/xing_header.h"

namespace quorvel::reader {
namespace {

namespace mp = quorvel::mpeg;

// The walk that builds the index reads large blocks; a seek's walk between two entries reads a few
// frames.
constexpr std::size_t kBuildBlockBytes = 1u << 20;
constexpr std::size_t kSeekBlockBytes = 1u << 16;
constexpr std::size_t kLongestFrame = 2881;
constexpr std::size_t kVbriTagOffset = 36;
constexpr LONGLONG kUnitsPerSecond = 10000000;

bool PlaceFile(HANDLE hFile, ULONGLONG offset) {
  LONG lHigh = static_cast<LONG>(offset >> 32);
  SetLastError(ERROR_SUCCESS);
  return SetFilePointer(hFile, static_cast<LONG>(offset & 0xFFFFFFFFu), &lHigh, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER ||
         GetLastError() == ERROR_SUCCESS;
}

// The file read forwards from one offset in large blocks, keeping the bytes from the last position
// asked for: positions asked for never go backwards, and never beyond what was made available.
class ForwardBlocks {
 public:
  ForwardBlocks(HANDLE hFile, ULONGLONG start, std::size_t cbBlock)
      : m_hFile(hFile), m_base(start), m_buffer(cbBlock) {
    m_bFailed = !PlaceFile(hFile, start);
    m_bEof = m_bFailed;
  }

  // Makes as much of [at, at + want) available as the file holds; how many bytes that is.
  std::size_t Ensure(ULONGLONG at, std::size_t want) {
    if (at < m_base || at > m_base + m_end) return 0;
    if (at + want > m_base + m_end && !m_bEof) {
      const auto drop = static_cast<std::size_t>(at - m_base);
      std::memmove(m_buffer.data(), m_buffer.data() + drop, m_end - drop);
      m_end -= drop;
      m_base = at;
      while (m_end < m_buffer.size() && m_end < want + kLongestFrame && !m_bEof) {
        DWORD cbRead = 0;
        if (!ReadFile(m_hFile, m_buffer.data() + m_end, static_cast<DWORD>(m_buffer.size() - m_end), &cbRead,
                      nullptr)) {
          m_bFailed = true;
          m_bEof = true;
        } else if (cbRead == 0) {
          m_bEof = true;
        }
        m_end += cbRead;
      }
    }
    return static_cast<std::size_t>(std::min<ULONGLONG>(m_base + m_end - at, want));
  }
  const BYTE* At(ULONGLONG at) const { return m_buffer.data() + (at - m_base); }
  bool Failed() const { return m_bFailed; }

 private:
  HANDLE m_hFile;
  ULONGLONG m_base;
  std::vector<BYTE> m_buffer;
  std::size_t m_end = 0;
  bool m_bEof = false;
  bool m_bFailed = false;
};

// Frames of the first frame's stream: the same version, layer and sample rate.
struct StreamKey {
  DWORD dwFirst;
  bool Matches(DWORD h) const {
    return mp::IsValidHeader(h) && mp::VersionCode(h) == mp::VersionCode(dwFirst) &&
           mp::LayerCode(h) == mp::LayerCode(dwFirst) && mp::SampleRateIndex(h) == mp::SampleRateIndex(dwFirst);
  }
};

// Walks frame after frame from a frame's first byte.
class FrameWalker {
 public:
  FrameWalker(HANDLE hFile, ULONGLONG start, DWORD dwHeader, std::size_t cbBlock)
      : m_blocks(hFile, start, cbBlock), m_key{dwHeader}, m_pos(start) {}

  // The next frame: its offset and length. False at the end of the frames.
  bool Next(ULONGLONG* pOffset, std::size_t* pcbFrame) {
    for (;;) {
      if (m_blocks.Ensure(m_pos, 4) < 4) return false;
      const DWORD h = mp::HeaderWordAt(m_blocks.At(m_pos));
      if (!m_key.Matches(h)) {
        if (!Resync()) return false;
        continue;
      }
      const std::size_t len = mp::FrameLengthOf(h).value_or(0);
      if (len == 0 || m_blocks.Ensure(m_pos, len) < len) return false;
      *pOffset = m_pos;
      *pcbFrame = len;
      m_pos += len;
      return true;
    }
  }
  const BYTE* At(ULONGLONG at) const { return m_blocks.At(at); }
  bool Failed() const { return m_blocks.Failed(); }

 private:
  // Moves to the next place after the current one where a frame is followed by another (or by the end).
  bool Resync() {
    for (ULONGLONG q = m_pos + 1;; ++q) {
      const std::size_t cb = m_blocks.Ensure(q, kLongestFrame + 4);
      if (cb < 4) return false;
      const DWORD h = mp::HeaderWordAt(m_blocks.At(q));
      if (!m_key.Matches(h)) continue;
      const std::size_t len = mp::FrameLengthOf(h).value_or(0);
      if (len == 0) continue;
      if (cb >= len + 4 ? m_key.Matches(mp::HeaderWordAt(m_blocks.At(q) + len)) : cb == len) {
        m_pos = q;
        return true;
      }
    }
  }

  ForwardBlocks m_blocks;
  StreamKey m_key;
  ULONGLONG m_pos;
};

// An encoder's header frame: Xing or Info after the side information, or VBRI at its fixed place.
bool IsHeaderFrame(const BYTE* pbFrame, std::size_t cbFrame, DWORD dwHeader) {
  mp::ByteCursor cursor(pbFrame, cbFrame);
  if (cursor.SeekTo(kVbriTagOffset) && cursor.LooksAt("VBRI", 4)) return true;
  return cursor.SeekTo(CXingHeader::TagOffset(mp::VersionCode(dwHeader), mp::ChannelModeCode(dwHeader))) &&
         (cursor.LooksAt("Xing", 4) || cursor.LooksAt("Info", 4));
}

}  // namespace

void CFrameIndex::Clear() {
  m_bBuilt = false;
  m_qwKeptEntry = ~0ull;
  m_cKept = 0;
  m_qwFrames = 0;
  m_entries.clear();
  m_entries.shrink_to_fit();
}

bool CFrameIndex::Build(HANDLE hFile, ULONGLONG cbFile, DWORD dwFirstFrame, DWORD dwHeader) {
  Clear();
  const DWORD dwRate = mp::SampleRateOf(dwHeader).value_or(0);
  const DWORD dwSamples = mp::SamplesPerFrameOf(dwHeader).value_or(0);
  if (!mp::IsValidHeader(dwHeader) || dwRate == 0 || dwSamples == 0) return false;
  try {
    // A first guess at the entries from the first frame's length, so that a constant bitrate grows the
    // array once.
    const std::size_t cbFirst = mp::FrameLengthOf(dwHeader).value_or(1);
    m_entries.reserve(static_cast<std::size_t>((cbFile - std::min<ULONGLONG>(cbFile, dwFirstFrame)) / cbFirst /
                                                kFramesPerEntry) +
                      2);
    FrameWalker walker(hFile, dwFirstFrame, dwHeader, kBuildBlockBytes);
    ULONGLONG offset = 0;
    std::size_t cbFrame = 0;
    bool bFirst = true;
    ULONGLONG frames = 0;
    ULONGLONG end = dwFirstFrame;
    while (walker.Next(&offset, &cbFrame)) {
      end = offset + cbFrame;
      if (bFirst) {
        bFirst = false;
        if (IsHeaderFrame(walker.At(offset), cbFrame, dwHeader)) continue;
      }
      if (frames % kFramesPerEntry == 0) {
        // Entries are 32-bit: a stream that reaches beyond 4 GiB from its first frame is not indexed.
        if (offset - dwFirstFrame > 0xFFFFFFFFu) {
          Clear();
          return false;
        }
        m_entries.push_back(static_cast<DWORD>(offset - dwFirstFrame));
      }
      ++frames;
    }
    if (walker.Failed()) {
      Clear();
      return false;
    }
    m_qwFrames = frames;
    m_qwAudioEnd = end;
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  m_entries.shrink_to_fit();
  m_cbFile = cbFile;
  m_dwFirstFrame = dwFirstFrame;
  m_dwHeader = dwHeader;
  m_dwRate = dwRate;
  m_dwSamplesPerFrame = dwSamples;
  m_bBuilt = true;
  return true;
}

REFERENCE_TIME CFrameIndex::TimeOfFrame(ULONGLONG index) const {
  if (m_dwRate == 0) return 0;
  index = std::min(index, m_qwFrames);
  // index × samples fits 64 bits for any stream below 2^32 bytes; the product with the units per second
  // is taken apart so that it does not overflow.
  const ULONGLONG samples = index * m_dwSamplesPerFrame;
  return static_cast<REFERENCE_TIME>(samples / m_dwRate * kUnitsPerSecond +
                                     samples % m_dwRate * kUnitsPerSecond / m_dwRate);
}

REFERENCE_TIME CFrameIndex::Duration() const { return TimeOfFrame(m_qwFrames); }

ULONGLONG CFrameIndex::FrameAt(REFERENCE_TIME rtTime) const {
  if (rtTime <= 0 || m_dwSamplesPerFrame == 0) return 0;
  if (rtTime >= Duration()) return m_qwFrames;
  const auto rt = static_cast<ULONGLONG>(rtTime);
  const ULONGLONG samples = rt / kUnitsPerSecond * m_dwRate + rt % kUnitsPerSecond * m_dwRate / kUnitsPerSecond;
  ULONGLONG frame = std::min<ULONGLONG>(samples / m_dwSamplesPerFrame, m_qwFrames);
  // The frames' start times are truncated to 100 ns, so the sample count of a frame's own time can fall
  // one short of its first sample: that time still names the frame.
  if (frame < m_qwFrames && TimeOfFrame(frame + 1) <= rtTime) ++frame;
  return frame;
}

bool CFrameIndex::OffsetOfFrame(HANDLE hFile, ULONGLONG index, ULONGLONG* pOffset) const {
  if (!m_bBuilt) return false;
  if (index >= m_qwFrames) {
    *pOffset = m_qwAudioEnd;
    return true;
  }
  const ULONGLONG entry = index / kFramesPerEntry;
  ULONGLONG offset = m_dwFirstFrame + static_cast<ULONGLONG>(m_entries[static_cast<std::size_t>(entry)]);
  const ULONGLONG steps = index % kFramesPerEntry;
  if (steps == 0) {
    *pOffset = offset;
    return true;
  }
  try {
    FrameWalker walker(hFile, offset, m_dwHeader, kSeekBlockBytes);
    std::size_t cbFrame = 0;
    for (ULONGLONG i = 0; i <= steps; ++i) {
      if (!walker.Next(&offset, &cbFrame)) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  *pOffset = offset;
  return true;
}

double CFrameIndex::SecondsAtEntries(ULONGLONG offset) const {
  if (!m_bBuilt || m_qwFrames == 0 || m_dwRate == 0) return 0;
  const double dFrameSeconds = static_cast<double>(m_dwSamplesPerFrame) / m_dwRate;
  if (offset >= m_qwAudioEnd) return static_cast<double>(m_qwFrames) * dFrameSeconds;
  if (offset <= m_dwFirstFrame + static_cast<ULONGLONG>(m_entries.front())) return 0;
  const ULONGLONG rel = offset - m_dwFirstFrame;
  const auto it = std::upper_bound(m_entries.begin(), m_entries.end(), rel) - 1;
  const auto entry = static_cast<ULONGLONG>(it - m_entries.begin());
  const ULONGLONG firstFrame = entry * kFramesPerEntry;
  const ULONGLONG frames = std::min<ULONGLONG>(kFramesPerEntry, m_qwFrames - firstFrame);
  const ULONGLONG start = *it;
  const ULONGLONG end = it + 1 != m_entries.end() ? *(it + 1) : m_qwAudioEnd - m_dwFirstFrame;
  const double dPart = end > start ? static_cast<double>(rel - start) / static_cast<double>(end - start) : 0;
  return (static_cast<double>(firstFrame) + dPart * static_cast<double>(frames)) * dFrameSeconds;
}

bool CFrameIndex::LoadEntry(HANDLE hFile, ULONGLONG entry) {
  if (entry == m_qwKeptEntry) return true;
  m_qwKeptEntry = ~0ull;
  const ULONGLONG first = entry * kFramesPerEntry;
  const auto cFrames = static_cast<DWORD>(std::min<ULONGLONG>(kFramesPerEntry, m_qwFrames - first));
  const ULONGLONG start = m_dwFirstFrame + static_cast<ULONGLONG>(m_entries[static_cast<std::size_t>(entry)]);
  const ULONGLONG end = entry + 1 < m_entries.size()
                            ? m_dwFirstFrame + static_cast<ULONGLONG>(m_entries[static_cast<std::size_t>(entry + 1)])
                            : m_qwAudioEnd;
  try {
    // The entry's bytes and a header beyond them, in one read where they fit a seek's block.
    const std::size_t cbBlock = static_cast<std::size_t>(std::min<ULONGLONG>(end - start + 4, kSeekBlockBytes));
    FrameWalker walker(hFile, start, m_dwHeader, std::max(cbBlock, kLongestFrame + 4));
    ULONGLONG offset = 0;
    std::size_t cbFrame = 0;
    for (DWORD i = 0; i < cFrames; ++i) {
      if (!walker.Next(&offset, &cbFrame)) return false;
      m_adwKeptStart[i] = static_cast<DWORD>(offset - m_dwFirstFrame);
      m_adwKeptEnd[i] = static_cast<DWORD>(offset + cbFrame - m_dwFirstFrame);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_cKept = cFrames;
  m_qwKeptEntry = entry;
  return true;
}

double CFrameIndex::SecondsAt(HANDLE hFile, ULONGLONG offset, bool* pbMoved) {
  if (!m_bBuilt || m_qwFrames == 0 || m_dwRate == 0) return 0;
  const double dFrameSeconds = static_cast<double>(m_dwSamplesPerFrame) / m_dwRate;
  if (offset >= m_qwAudioEnd) return static_cast<double>(m_qwFrames) * dFrameSeconds;
  if (offset <= m_dwFirstFrame + static_cast<ULONGLONG>(m_entries.front())) return 0;
  const ULONGLONG rel = offset - m_dwFirstFrame;
  const auto entry = static_cast<ULONGLONG>(std::upper_bound(m_entries.begin(), m_entries.end(), rel) - 1 -
                                            m_entries.begin());
  if (entry != m_qwKeptEntry) {
    *pbMoved = true;
    if (!LoadEntry(hFile, entry)) return SecondsAtEntries(offset);
  }
  // The frame that holds the byte: its time, and the part of it that lies before the byte. A byte
  // between two frames lies at the next one's start.
  const ULONGLONG first = entry * kFramesPerEntry;
  for (DWORD i = 0; i < m_cKept; ++i) {
    if (rel < m_adwKeptStart[i]) return static_cast<double>(first + i) * dFrameSeconds;
    if (rel < m_adwKeptEnd[i]) {
      const double dPart = static_cast<double>(rel - m_adwKeptStart[i]) / (m_adwKeptEnd[i] - m_adwKeptStart[i]);
      return (static_cast<double>(first + i) + dPart) * dFrameSeconds;
    }
  }
  return static_cast<double>(first + m_cKept) * dFrameSeconds;
}

}  // namespace quorvel::reader
