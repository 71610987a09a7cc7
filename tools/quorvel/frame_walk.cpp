#include "frame_walk.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli_args.h"
#include "hresult_text.h"
#include "output_check.h"
#include "riff_hint.h"
#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"
#include "mpeg/xing_header.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {

namespace {

namespace mp = quorvel::mpeg;

constexpr std::size_t kWindowBytes = 1 << 20;
constexpr std::size_t kLongestFrame = 2881;  // MPEG-1 Layer II/III at 448 kbit/s and 32 kHz, padded
constexpr std::size_t kTailBytes = 128 + 32;  // an ID3v1 tag and an APEv2 footer before it
constexpr std::size_t kVbriTagOffset = 36;    // from the frame's first byte, in every mode

// The file read forwards once, through a window that keeps the bytes from the last position asked for.
class ForwardWindow {
 public:
  explicit ForwardWindow(HANDLE hFile) : m_hFile(hFile), m_buffer(kWindowBytes) {}

  // Makes as much of [at, at + want) available as the file holds and returns how many bytes that is.
  // Positions asked for never go backwards.
  std::size_t Window(std::uint64_t at, std::size_t want) {
    while (m_base + m_end < at + want && !m_bEof) {
      if (at > m_base) {
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(at - m_base, m_end));
        std::memmove(m_buffer.data(), m_buffer.data() + drop, m_end - drop);
        m_end -= drop;
        m_base += drop;
      }
      if (m_end == m_buffer.size()) break;
      DWORD cbRead = 0;
      if (!ReadFile(m_hFile, m_buffer.data() + m_end, static_cast<DWORD>(m_buffer.size() - m_end), &cbRead,
                    nullptr)) {
        m_bFailed = true;
        m_dwError = GetLastError();
        m_bEof = true;
      } else if (cbRead == 0) {
        m_bEof = true;
      }
      m_end += cbRead;
    }
    if (at < m_base || at >= m_base + m_end) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(m_base + m_end - at, want));
  }
  const BYTE* At(std::uint64_t at) const { return m_buffer.data() + (at - m_base); }
  // Reads to the end; the size of the file.
  std::uint64_t Drain() {
    std::uint64_t at = m_base;
    while (!m_bEof) {
      at = m_base + m_end > kTailBytes ? std::max(at, m_base + m_end - kTailBytes) : at;
      Window(at, kWindowBytes);
    }
    return m_base + m_end;
  }
  bool Failed() const { return m_bFailed; }
  DWORD Error() const { return m_dwError; }

 private:
  HANDLE m_hFile;
  std::vector<BYTE> m_buffer;
  std::uint64_t m_base = 0;  // file offset of m_buffer[0]
  std::size_t m_end = 0;     // bytes held
  bool m_bEof = false;
  bool m_bFailed = false;
  DWORD m_dwError = 0;
};

// Frames of the same stream as the first: same version, layer and sample rate.
struct StreamKey {
  DWORD dwFirst;
  bool Matches(DWORD h) const {
    return mp::IsValidHeader(h) && mp::VersionCode(h) == mp::VersionCode(dwFirst) &&
           mp::LayerCode(h) == mp::LayerCode(dwFirst) && mp::SampleRateIndex(h) == mp::SampleRateIndex(dwFirst);
  }
};

const char* ChannelModeName(WORD code) {
  switch (code) {
    case 0: return "stereo";
    case 1: return "joint_stereo";
    case 2: return "dual_channel";
    default: return "mono";
  }
}

std::uint32_t LittleEndian32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The LAME extension that follows the Xing fields: a 9-byte encoder string, and 21 bytes on the delay
// and the padding in two 12-bit fields.
void ReadLameExtension(mp::ByteCursor cursor, EncoderTag* pTag) {
  BYTE abExt[24];
  if (!cursor.ReadBytes(abExt, sizeof abExt)) return;
  // An extension starts with the encoder's name; anything else is another encoder's private data.
  for (int i = 0; i < 4; ++i) {
    if (!std::isalnum(abExt[i])) return;
  }
  std::string name;
  for (int i = 0; i < 9 && abExt[i] >= 0x20 && abExt[i] < 0x7F; ++i) name.push_back(static_cast<char>(abExt[i]));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  pTag->encoder = name;
  pTag->delaySamples = (static_cast<DWORD>(abExt[21]) << 4) | (abExt[22] >> 4);
  pTag->paddingSamples = (static_cast<DWORD>(abExt[22] & 0x0F) << 8) | abExt[23];
}

// The header frame at the stream's start, when the first frame is one.
std::optional<EncoderTag> ReadEncoderTag(const BYTE* pbFrame, std::size_t cbFrame, DWORD dwHeader) {
  mp::ByteCursor cursor(pbFrame, cbFrame);
  if (cursor.SeekTo(kVbriTagOffset) && cursor.LooksAt("VBRI", 4)) return EncoderTag{"VBRI", {}, {}, {}};
  cursor.SeekTo(0);
  if (!cursor.SeekTo(CXingHeader::TagOffset(mp::VersionCode(dwHeader), mp::ChannelModeCode(dwHeader)))) return {};
  EncoderTag tag;
  if (cursor.LooksAt("Xing", 4)) {
    tag.kind = "Xing";
  } else if (cursor.LooksAt("Info", 4)) {
    tag.kind = "Info";
  } else {
    return {};
  }
  cursor.Skip(4);
  DWORD dwFlags = 0;
  if (!cursor.ReadBigEndian(4, &dwFlags)) return tag;
  std::size_t cbFields = 0;
  if (dwFlags & CXingHeader::kFlagFrames) cbFields += 4;
  if (dwFlags & CXingHeader::kFlagBytes) cbFields += 4;
  if (dwFlags & CXingHeader::kFlagToc) cbFields += 100;
  if (dwFlags & CXingHeader::kFlagQuality) cbFields += 4;
  if (cursor.Skip(cbFields)) ReadLameExtension(cursor, &tag);
  return tag;
}

// Size of an ID3v2 tag at the file's start (header, body and footer), or 0.
std::uint64_t Id3v2Bytes(const BYTE* pb, std::size_t cb) {
  if (cb < 10 || std::memcmp(pb, "ID3", 3) != 0) return 0;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (pb[i] & 0x80) return 0;
    size = (size << 7) | pb[i];
  }
  const bool bFooter = (pb[5] & 0x10) != 0;
  return 10 + size + (bFooter ? 10 : 0);
}

void CopySeekTable(const CMpegAudioReader& reader, FrameWalk* pWalk) {
  if (reader.GetMode() == ReaderMode::Xing && reader.GetXing().Data() != nullptr &&
      (reader.GetXing().Data()->dwFlags & CXingHeader::kFlagToc) != 0) {
    pWalk->seekTableKind = "xing";
    for (BYTE b : reader.GetXing().Data()->abToc) pWalk->seekTable.push_back(b);
  } else if (reader.GetMode() == ReaderMode::Vbri && reader.GetVbri().Data() != nullptr) {
    const VbriData* pData = reader.GetVbri().Data();
    pWalk->seekTableKind = "vbri";
    if (pData->pTable != nullptr) {
      for (DWORD i = 0; i <= pData->nTableSize; ++i) pWalk->seekTable.push_back(pData->pTable[i]);
    }
  }
}

// Finds the next place at or after `from` where a frame of the stream is followed by another (or by the
// end of the file); the end of the readable bytes when there is none.
std::optional<std::uint64_t> Resync(ForwardWindow* pWindow, const StreamKey& key, std::uint64_t from) {
  for (std::uint64_t q = from;; ++q) {
    const std::size_t cb = pWindow->Window(q, kLongestFrame + 4);
    if (cb < 4) return std::nullopt;
    const DWORD h = mp::HeaderWordAt(pWindow->At(q));
    if (!key.Matches(h)) continue;
    const std::size_t len = mp::FrameLengthOf(h).value_or(0);
    if (len == 0) continue;
    if (cb >= len + 4 ? key.Matches(mp::HeaderWordAt(pWindow->At(q) + len)) : cb == len) return q;
  }
}

}  // namespace

const char* ReaderModeName(ReaderMode mode) {
  switch (mode) {
    case ReaderMode::Vbri: return "vbri";
    case ReaderMode::Xing: return "xing";
    case ReaderMode::Cbr: break;
  }
  return "cbr";
}

double FrameWalk::DurationSeconds() const {
  return sampleRate == 0 ? 0.0 : static_cast<double>(FrameCount()) * samplesPerFrame / sampleRate;
}

std::optional<double> FrameWalk::GaplessSeconds() const {
  if (!tag || !tag->delaySamples || !tag->paddingSamples || sampleRate == 0) return std::nullopt;
  const double samples = static_cast<double>(FrameCount()) * samplesPerFrame - *tag->delaySamples -
                         *tag->paddingSamples;
  return std::max(samples, 0.0) / sampleRate;
}

double FrameWalk::BitrateAverage() const {
  const double seconds = DurationSeconds();
  return seconds > 0 ? static_cast<double>(audioBytes) * 8 / seconds : 0.0;
}

std::uint64_t FrameWalk::FrameIndexAt(std::uint64_t ms) const {
  if (samplesPerFrame == 0) return frameCount;
  return ms * sampleRate / (1000ull * samplesPerFrame);
}

double FrameWalk::TimeOfFrame(std::uint64_t index) const {
  return sampleRate == 0 ? 0.0 : static_cast<double>(index) * samplesPerFrame / sampleRate;
}

std::optional<FrameWalk> WalkFrames(const std::wstring& wideName, std::string* pWhy, const FrameVisitor& onFrame) {
  FrameWalk walk;
  // The first frame where the filter finds it, and the table it would use.
  {
    CMpegAudioReader reader;
    if (!reader.Open(wideName.c_str())) {
      *pWhy = OpenFailureText(WideToUtf8(wideName), GetLastError());
      return std::nullopt;
    }
    const bool bFound = reader.FindFirstFrame();
    if (bFound) {
      walk.firstFrameOffset = reader.GetFirstFrameOffset();
      CopySeekTable(reader, &walk);
    }
    const DWORD dwHeader = reader.GetFrameHeader();
    reader.Close();
    if (!bFound) {
      *pWhy = NoStreamText(WideToUtf8(wideName));
      return std::nullopt;
    }
    walk.sampleRate = mp::SampleRateOf(dwHeader).value_or(0);
    walk.samplesPerFrame = mp::SamplesPerFrameOf(dwHeader).value_or(0);
    walk.channelMode = ChannelModeName(mp::ChannelModeCode(dwHeader));
  }

  HANDLE hFile = CreateFileW(wideName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    *pWhy = OpenFailureText(WideToUtf8(wideName), GetLastError());
    return std::nullopt;
  }
  ForwardWindow window(hFile);
  const std::size_t cbHead = window.Window(0, 10);
  walk.id3v2Bytes = Id3v2Bytes(window.At(0), cbHead);
  if (walk.id3v2Bytes > walk.firstFrameOffset) walk.id3v2Bytes = 0;  // a tag that claims the stream too
  walk.leadingBytes = walk.firstFrameOffset - walk.id3v2Bytes;

  std::uint64_t pos = walk.firstFrameOffset;
  StreamKey stream{0};
  bool bFirst = true;
  for (;;) {
    std::size_t cb = window.Window(pos, 4);
    if (cb < 4) break;
    DWORD h = mp::HeaderWordAt(window.At(pos));
    if (bFirst) stream.dwFirst = h;
    if (!stream.Matches(h)) {
      const std::optional<std::uint64_t> next = Resync(&window, stream, pos + 1);
      if (!next) break;
      walk.skippedBytes += *next - pos;
      pos = *next;
      continue;
    }
    const std::size_t len = mp::FrameLengthOf(h).value_or(0);
    cb = window.Window(pos, len);
    if (len == 0 || cb < len) break;  // a frame cut short by the end of the file is not a frame
    if (bFirst) {
      bFirst = false;
      walk.crc = ((h >> 16) & 1u) == 0;
      walk.tag = ReadEncoderTag(window.At(pos), len, h);
      if (walk.tag) {
        pos += len;
        continue;
      }
    }
    if (onFrame) onFrame(walk.frameCount, pos);
    ++walk.frameCount;
    walk.audioBytes += len;
    const DWORD bitrate = mp::BitrateOf(h).value_or(0);
    if (walk.bitrateMin == 0 || bitrate < walk.bitrateMin) walk.bitrateMin = bitrate;
    walk.bitrateMax = std::max(walk.bitrateMax, bitrate);
    pos += len;
  }
  walk.audioEnd = pos;
  walk.fileBytes = window.Drain();
  const bool bFailed = window.Failed();
  const DWORD dwError = window.Error();

  // The tags at the end: an ID3v1 tag last, an APEv2 tag before it (or last).
  std::uint64_t end = walk.fileBytes;
  if (end >= walk.audioEnd + 128 && window.Window(end - 128, 128) == 128 &&
      std::memcmp(window.At(end - 128), "TAG", 3) == 0) {
    walk.id3v1Bytes = 128;
    end -= 128;
  }
  if (end >= walk.audioEnd + 32 && window.Window(end - 32, 32) == 32 &&
      std::memcmp(window.At(end - 32), "APETAGEX", 8) == 0) {
    const BYTE* pFooter = window.At(end - 32);
    const std::uint64_t size = LittleEndian32(pFooter + 12) + ((LittleEndian32(pFooter + 20) & 0x80000000u) ? 32 : 0);
    if (size <= end - walk.audioEnd) {
      walk.apev2Bytes = size;
      end -= size;
    }
  }
  walk.trailingBytes = end - walk.audioEnd;
  CloseHandle(hFile);
  if (bFailed) {
    *pWhy = "cannot read the file: " + SystemErrorText(dwError);
    return std::nullopt;
  }
  return walk;
}

}  // namespace quorvel::cli
