// Where the audio stream begins. After an optional ID3v2 tag the file is scanned in 8192-byte blocks for
// the first header that a second valid header confirms exactly one frame length further on, both wholly
// inside the block. A lone 0xFF byte is common in tags, cover art and junk, so a single header is never
// trusted; and only pairs within one block count, so the same file always gives the same answer whatever
// the reads deliver. The first frame may carry a VBRI or a Xing table; the block already in memory is
// all that is looked at for them.
#include <cstdint>
#include <cstring>
#include <optional>

#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"
#include "reader/mpeg_audio_reader.h"

namespace {

constexpr BYTE kSyncByte = 0xFF;
constexpr char kId3Tag[3] = {'I', 'D', '3'};
constexpr std::size_t kId3SizeOffset = 6;
constexpr DWORD kId3HeaderBytes = 10;
constexpr ULONGLONG kLastReachableByte = 0x7FFFFFFFu;

}  // namespace

DWORD CMpegAudioReader::GetId3TagSize(const BYTE* pBlock, std::size_t cbBlock) {
  quorvel::mpeg::ByteCursor cursor(pBlock, cbBlock);
  BYTE size[4];
  if (!cursor.SeekTo(kId3SizeOffset) || !cursor.ReadBytes(size, sizeof size)) return 0;
  // Each size byte is taken whole: a set top bit is not masked away.
  const DWORD b6 = size[0], b7 = size[1], b8 = size[2], b9 = size[3];
  return ((b6 * 128 + b7) * 128 + b8) * 128 + b9 + kId3HeaderBytes;
}

bool CMpegAudioReader::FindFirstFrame() {
  if (m_pPcmFormat != nullptr) return true;
  // The mode always describes the file just searched, never an earlier one.
  m_Mode = ReaderMode::Cbr;
  m_TimeMap = {};

  BYTE block[kBlockSize];
  DWORD cbRead = 0;
  if (!Read(block, kBlockSize, &cbRead)) {
    PublishHeader(0);
    return false;
  }
  std::memset(block + cbRead, 0, kBlockSize - cbRead);

  ULONGLONG offset = 0;
  if (std::memcmp(block, kId3Tag, sizeof kId3Tag) == 0) {
    ULONGLONG size = 0;
    if (!QueryFileSize(&size)) {
      PublishHeader(0);
      return false;
    }
    offset = GetId3TagSize(block, kBlockSize);
    // A damaged tag that claims more than the file holds is ignored: the scan starts at the first byte.
    if (offset > size) offset = 0;
  }
  if (Seek(static_cast<LONG>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    PublishHeader(0);
    return false;
  }

  for (;;) {
    // A frame at or past 2^31 is one the 32-bit move cannot reach, so nothing further on could be the
    // first frame: the search ends there instead of reading on through a huge file (or wrapping its
    // offset into a frame that lies somewhere else).
    if (offset > kLastReachableByte) break;
    // A failed read ends the search; repeating it could go on forever.
    if (!Read(block, kBlockSize, &cbRead)) break;
    std::memset(block + cbRead, 0, kBlockSize - cbRead);

    if (cbRead > 3) {
      const DWORD limit = cbRead - 3;  // no header starts in the last three bytes
      DWORD i = 0;
      while (i < limit) {
        if (block[i] != kSyncByte) {
          // Most bytes are no sync byte: skip to the next one in one sweep.
          const void* pSync = std::memchr(block + i, kSyncByte, limit - i);
          if (pSync == nullptr) break;
          i = static_cast<DWORD>(static_cast<const BYTE*>(pSync) - block);
        }
        if (block[i + 2] == kSyncByte) {
          // A third byte of 0xFF holds bitrate index 15: no header starts here, nor at any later position
          // whose third byte is still 0xFF. A run of 0xFF bytes is thus passed in one sweep, not tried
          // byte by byte.
          DWORD j = i + 3;
          for (std::uint64_t word; j + sizeof word <= cbRead; j += sizeof word) {
            std::memcpy(&word, block + j, sizeof word);
            if (word != ~std::uint64_t{0}) break;
          }
          while (j < cbRead && block[j] == kSyncByte) ++j;
          i = j - 2;
          continue;
        }
        const DWORD dwHeader = quorvel::mpeg::HeaderWordAt(block + i);
        if (quorvel::mpeg::IsValidHeader(dwHeader)) {
          const DWORD length = quorvel::mpeg::FrameLengthOf(dwHeader).value_or(0);
          if (i + length + 3 < cbRead &&
              quorvel::mpeg::IsValidHeader(quorvel::mpeg::HeaderWordAt(block + i + length))) {
            const ULONGLONG firstFrame = offset + i;
            // A frame the 32-bit move cannot reach cannot be streamed from.
            if (firstFrame > kLastReachableByte ||
                Seek(static_cast<LONG>(firstFrame), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
              PublishHeader(0);
              return false;
            }
            m_dwFirstFrameOffset = static_cast<DWORD>(firstFrame);
            // The tables are looked for in the rest of the whole block, the zeros after the bytes read
            // included: a first frame cut off by the end of the file reads as zeros there. The block
            // holds kBlockSize bytes and i lies inside it, so the hand-off ends at the block's end, and
            // the parsers read only through a cursor bounded by it.
            ChooseTable(block + i, kBlockSize - i, dwHeader);
            ChooseTimeMap(dwHeader);
            PublishHeader(dwHeader);
            return true;
          }
        }
        ++i;
      }
    }
    if (m_bEndOfFile) break;
    offset += cbRead;
  }
  PublishHeader(0);
  return false;
}

void CMpegAudioReader::ChooseTable(const BYTE* pbFrame, DWORD cbFrame, DWORD dwHeader) {
  // A frame carrying both tables is read as VBRI.
  if (m_Vbri.Parse(pbFrame, cbFrame) == 0) {
    m_Mode = ReaderMode::Vbri;
    return;
  }
  const DWORD rate = quorvel::mpeg::SampleRateOf(dwHeader).value_or(0);
  if (!m_Xing.Configure(quorvel::mpeg::VersionCode(dwHeader), quorvel::mpeg::LayerCode(dwHeader),
                        static_cast<INT>(rate), quorvel::mpeg::ChannelModeCode(dwHeader))) {
    return;
  }
  if (!m_Xing.Parse(pbFrame, cbFrame)) return;
  m_Mode = ReaderMode::Xing;

  // What the header left out is taken from the file: the stream runs from the first frame to the end.
  ULONGLONG size = 0;
  DWORD streamBytes = 0;
  if (QueryFileSize(&size) && size > m_dwFirstFrameOffset) {
    const ULONGLONG bytes = size - m_dwFirstFrameOffset;
    streamBytes = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
  }
  m_Xing.FillAbsentFields(streamBytes, quorvel::mpeg::FrameLengthOf(dwHeader).value_or(0));
}
