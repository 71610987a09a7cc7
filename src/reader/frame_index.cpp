#include "reader/frame_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mpeg/frame_header.h"
#include "reader/frame_walker.h"

namespace quorvel::reader {
namespace {

namespace mp = quorvel::mpeg;

// The walk that builds the index reads large blocks; a seek's walk between two entries reads a few
// frames.
constexpr std::size_t kBuildBlockBytes = 1u << 20;
constexpr std::size_t kSeekBlockBytes = 1u << 16;
constexpr LONGLONG kUnitsPerSecond = 10000000;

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
    CFrameWalker walker(hFile, dwFirstFrame, dwHeader, kBuildBlockBytes);
    WalkedFrame frame;
    bool bFirst = true;
    ULONGLONG frames = 0;
    ULONGLONG end = dwFirstFrame;
    while (walker.Next(&frame)) {
      const ULONGLONG offset = frame.qwOffset;
      end = offset + frame.cbFrame;
      if (bFirst) {
        bFirst = false;
        if (IsEncoderHeaderFrame(walker.At(offset), frame.cbFrame, dwHeader)) continue;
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
    CFrameWalker walker(hFile, offset, m_dwHeader, kSeekBlockBytes);
    WalkedFrame frame;
    for (ULONGLONG i = 0; i <= steps; ++i) {
      if (!walker.Next(&frame)) return false;
    }
    offset = frame.qwOffset;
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
    CFrameWalker walker(hFile, start, m_dwHeader, cbBlock);
    WalkedFrame frame;
    for (DWORD i = 0; i < cFrames; ++i) {
      if (!walker.Next(&frame)) return false;
      m_adwKeptStart[i] = static_cast<DWORD>(frame.qwOffset - m_dwFirstFrame);
      m_adwKeptEnd[i] = static_cast<DWORD>(frame.qwOffset + frame.cbFrame - m_dwFirstFrame);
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
