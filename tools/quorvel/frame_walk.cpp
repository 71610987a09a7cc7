/*
 * Measures an MPEG audio file by stepping through its frames, holding only a window of it in
 * memory. WalkFrames first lets the filter's own reader find the first frame and copies the seek
 * table from it, then opens the file again and walks from that offset. The walk's totals feed the
 * later steps: the end of the last frame bounds the search for tags at the file's end, and what no
 * tag claims becomes trailing bytes. Read errors are remembered on the way and reported once the
 * handle is closed. The FrameWalk methods derive times and rates from the finished counts.
 */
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
#include "reader/frame_walker.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {

namespace {

namespace mp = quorvel::mpeg;

constexpr std::size_t kWindowBytes = 1 << 20;
constexpr std::size_t kTailBytes = 128 + 32;  // an ID3v1 tag and an APEv2 footer before it
constexpr std::size_t kVbriTagOffset = 36;    // from the frame's first byte, in every mode

const char* ChannelModeName(WORD code) {
  switch (code) {
    case 0: return "stereo";
    case 1: return "joint_stereo";
    case 2: return "dual_channel";
    default: return "mono";
  }
}

std::uint32_t LittleEndian32(const BYTE* p) {
  // The top byte is widened before the shift, because 0x80 or more shifted by 24 would not fit a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The LAME extension that follows the Xing fields: a 9-byte encoder string, and 21 bytes on the delay
// and the padding in two 12-bit fields.
void ReadLameExtension(mp::ByteCursor cursor, EncoderTag* pTag) {
  BYTE abExt[24];
  // The cursor is a copy, so the caller's position does not move. When fewer than 24 bytes remain,
  // the tag keeps its kind and no extension fields.
  if (!cursor.ReadBytes(abExt, sizeof abExt)) return;
  // An extension starts with the encoder's name; anything else is another encoder's private data.
  for (int i = 0; i < 4; ++i) {
    if (!std::isalnum(abExt[i])) return;
  }
  std::string name;
  // Stops after 9 characters or at the first byte that is not printable ASCII.
  for (int i = 0; i < 9 && abExt[i] >= 0x20 && abExt[i] < 0x7F; ++i) name.push_back(static_cast<char>(abExt[i]));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  pTag->encoder = name;
  // The two 12-bit values share byte 22. Bytes 24 04 50 (hex) give a delay of 0x240 = 576 and a
  // padding of 0x450 = 1104.
  pTag->delaySamples = (static_cast<DWORD>(abExt[21]) << 4) | (abExt[22] >> 4);
  pTag->paddingSamples = (static_cast<DWORD>(abExt[22] & 0x0F) << 8) | abExt[23];
}

// The header frame at the stream's start, when the first frame is one.
std::optional<EncoderTag> ReadEncoderTag(const BYTE* pbFrame, std::size_t cbFrame, DWORD dwHeader) {
  mp::ByteCursor cursor(pbFrame, cbFrame);
  // VBRI stands at one fixed offset, while the Xing position depends on the version and channel
  // mode, hence the return to 0 before the second seek.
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
  // Without readable flags the frame is still a header frame, so the kind is returned and the walk
  // leaves the frame out of the audio.
  if (!cursor.ReadBigEndian(4, &dwFlags)) return tag;
  // Only fields whose flag is set are present. With all four the extension starts 4 + 4 + 100 + 4
  // = 112 bytes after the flags.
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
    // The size has 7 bits to a byte, so a set top bit means this is no valid tag. Bytes 00 00 02
    // 01 give 2 x 128 + 1 = 257, hence 267 with the header and 277 with a footer too.
    if (pb[i] & 0x80) return 0;
    size = (size << 7) | pb[i];
  }
  const bool bFooter = (pb[5] & 0x10) != 0;
  return 10 + size + (bFooter ? 10 : 0);
}

void CopySeekTable(const CMpegAudioReader& reader, FrameWalk* pWalk) {
  // A Xing header without the TOC flag leaves the kind empty, which the printing code takes as no
  // table.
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
  // 1000 frames of 1152 samples at 44100 Hz last 26.122 s. An unknown rate gives 0 instead of a
  // division by zero.
  return sampleRate == 0 ? 0.0 : static_cast<double>(FrameCount()) * samplesPerFrame / sampleRate;
}

std::optional<double> FrameWalk::GaplessSeconds() const {
  // Both values are needed. With 576 and 1104 samples taken off, the 1,152,000 samples of 1000
  // frames become 1,150,320, or 26.084 s. The clamp below covers a delay and padding longer than
  // the stream.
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
  // An unknown frame size gives an index past the last frame. Otherwise the division rounds down:
  // 1000 ms at 44100 Hz with 1152 samples is 38.28, so frame 38, which starts at 0.993 s. The
  // result is not limited to the frame count.
  if (samplesPerFrame == 0) return frameCount;
  return ms * sampleRate / (1000ull * samplesPerFrame);
}

double FrameWalk::TimeOfFrame(std::uint64_t index) const {
  return sampleRate == 0 ? 0.0 : static_cast<double>(index) * samplesPerFrame / sampleRate;
}

std::optional<FrameWalk> WalkFrames(const std::wstring& wideName, std::string* pWhy, const FrameVisitor& onFrame) {
  FrameWalk walk;
  DWORD dwHeader = 0;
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
    dwHeader = reader.GetFrameHeader();
    // Closed before the result is tested, so both outcomes release the file; everything needed
    // from the reader has been copied by now.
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
  bool bFailed = false;
  DWORD dwError = 0;
  {
    // The walk starts at the first frame, so the ten bytes of a leading ID3v2 header are read
    // separately. The error is saved because this reader ends with the block.
    quorvel::reader::CForwardReader head(hFile, 0, 16);
    const std::size_t cbHead = head.Ensure(0, 10);
    walk.id3v2Bytes = Id3v2Bytes(head.At(0), cbHead);
    bFailed = head.Failed();
    dwError = head.Error();
  }
  if (walk.id3v2Bytes > walk.firstFrameOffset) walk.id3v2Bytes = 0;  // a tag that claims the stream too
  // Cannot wrap after the check above. A first frame at 300 behind a tag of 267 bytes leaves 33.
  walk.leadingBytes = walk.firstFrameOffset - walk.id3v2Bytes;

  // The frames by the walk the frame index uses (reader/frame_walker.h).
  quorvel::reader::CFrameWalker walker(hFile, walk.firstFrameOffset, dwHeader, kWindowBytes);
  quorvel::reader::WalkedFrame frame;
  std::uint64_t pos = walk.firstFrameOffset;
  bool bFirst = true;
  while (walker.Next(&frame)) {
    walk.skippedBytes += frame.cbSkipped;
    // Updated for the header frame too, so the end is right even when no audio frame follows it.
    pos = frame.qwOffset + frame.cbFrame;
    if (bFirst) {
      bFirst = false;
      // The protection bit is inverted: clear means that a CRC follows the header.
      walk.crc = ((frame.dwHeader >> 16) & 1u) == 0;
      walk.tag = ReadEncoderTag(walker.At(frame.qwOffset), frame.cbFrame, frame.dwHeader);
      // A header frame plays nothing, so it is neither counted nor shown to the visitor, and index
      // 0 is the first audio frame.
      if (walk.tag) continue;
    }
    // The default visitor is empty, and calling an empty std::function throws.
    if (onFrame) onFrame(walk.frameCount, frame.qwOffset);
    ++walk.frameCount;
    walk.audioBytes += frame.cbFrame;
    const DWORD bitrate = mp::BitrateOf(frame.dwHeader).value_or(0);
    // A minimum of 0 means that none has been recorded yet.
    if (walk.bitrateMin == 0 || bitrate < walk.bitrateMin) walk.bitrateMin = bitrate;
    walk.bitrateMax = std::max(walk.bitrateMax, bitrate);
  }
  walk.audioEnd = pos;
  quorvel::reader::CForwardReader& window = walker.Reader();
  walk.fileBytes = window.Drain(kTailBytes);
  // The first failure wins, so an error at the file's head is not overwritten.
  if (!bFailed) {
    bFailed = window.Failed();
    dwError = window.Error();
  }

  // The tags at the end: an ID3v1 tag last, an APEv2 tag before it (or last).
  std::uint64_t end = walk.fileBytes;
  // The tag must fit between the last frame and the end, so audio bytes cannot be taken for one.
  // Moving the end back lets the next test find an APEv2 footer in front of it.
  if (end >= walk.audioEnd + 128 && window.Ensure(end - 128, 128) == 128 &&
      std::memcmp(window.At(end - 128), "TAG", 3) == 0) {
    walk.id3v1Bytes = 128;
    end -= 128;
  }
  if (end >= walk.audioEnd + 32 && window.Ensure(end - 32, 32) == 32 &&
      std::memcmp(window.At(end - 32), "APETAGEX", 8) == 0) {
    const BYTE* pFooter = window.At(end - 32);
    // The stored size covers the items and the footer; the top flag bit announces a header of 32
    // more bytes. A size of 200 with a header makes 232.
    const std::uint64_t size = LittleEndian32(pFooter + 12) + ((LittleEndian32(pFooter + 20) & 0x80000000u) ? 32 : 0);
    // A tag claiming more than lies behind the last frame is not counted, and its bytes stay in
    // the trailing ones.
    if (size <= end - walk.audioEnd) {
      walk.apev2Bytes = size;
      end -= size;
    }
  }
  // With 400 bytes behind the last frame, an ID3v1 tag of 128 and an APEv2 tag of 232 leave 40.
  walk.trailingBytes = end - walk.audioEnd;
  CloseHandle(hFile);
  if (bFailed) {
    *pWhy = "cannot read the file: " + SystemErrorText(dwError);
    return std::nullopt;
  }
  return walk;
}

}  // namespace quorvel::cli
