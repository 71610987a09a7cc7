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

namespace {

StreamStartResult Failure(StreamStartError eError, ULONGLONG qwByte, DWORD dwSystemError = 0) {
  return StreamStartResult{eError, qwByte, dwSystemError};
}

// The system's code for a call that has just failed; a call that failed without saying why still failed.
DWORD LastErrorOr(DWORD dwFallback) {
  const DWORD dwError = GetLastError();
  return dwError != ERROR_SUCCESS ? dwError : dwFallback;
}

}  // namespace

HRESULT StreamStartResult::ToHresult() const {
  switch (eError) {
    case StreamStartError::None: return S_OK;
    case StreamStartError::ReadFailed:
    case StreamStartError::SizeUnknown:
    case StreamStartError::MoveFailed: return dwSystemError != 0 ? HRESULT_FROM_WIN32(dwSystemError) : E_FAIL;
    case StreamStartError::FileChanged: return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    case StreamStartError::BeyondReach:
    case StreamStartError::NoFramePair: break;
  }
  return E_FAIL;
}

FileIdentity IdentityOfFile(HANDLE hFile) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (hFile == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(hFile, &info)) return {};
  return FileIdentity{true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// FNV-1a: enough to tell a first frame from another one; nothing here defends against a crafted collision,
// the identity of the file does that.
ULONGLONG CMpegAudioReader::DigestOf(const BYTE* pb, DWORD cb) {
  ULONGLONG h = 0xCBF29CE484222325ull;
  for (DWORD i = 0; i < cb; ++i) h = (h ^ pb[i]) * 0x100000001B3ull;
  return h;
}

// Tags may follow one another directly (a second one written by another tool, cover art in each): each is
// skipped, until the bytes after the last one are no tag. A tag that claims more than the file holds is
// damaged: the search starts where the tags before it ended (at the first byte when it is the first).
StreamStartResult CMpegAudioReader::SkipTags(const BYTE* pFirstBlock, DWORD cbFirstBlock, ULONGLONG* pOffset) {
  ULONGLONG offset = 0;
  if (cbFirstBlock < sizeof kId3Tag || std::memcmp(pFirstBlock, kId3Tag, sizeof kId3Tag) != 0) {
    *pOffset = 0;
    return {};
  }
  ULONGLONG size = 0;
  if (!QueryFileSize(&size)) return Failure(StreamStartError::SizeUnknown, 0, LastErrorOr(ERROR_READ_FAULT));
  BYTE header[kId3HeaderBytes] = {};
  std::memcpy(header, pFirstBlock, cbFirstBlock < kId3HeaderBytes ? cbFirstBlock : kId3HeaderBytes);
  for (;;) {
    const ULONGLONG next = offset + GetId3TagSize(header, sizeof header);
    if (next > size) break;
    offset = next;
    // The next tag's header, if one follows; a tag ends at the 2^31 reach like everything else here.
    if (offset > kLastReachableByte) break;
    if (Seek(static_cast<LONG>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      return Failure(StreamStartError::MoveFailed, offset, LastErrorOr(ERROR_INVALID_PARAMETER));
    }
    DWORD cbRead = 0;
    std::memset(header, 0, sizeof header);
    if (!Read(header, sizeof header, &cbRead)) {
      return Failure(StreamStartError::ReadFailed, offset, LastErrorOr(ERROR_READ_FAULT));
    }
    if (cbRead < sizeof header || std::memcmp(header, kId3Tag, sizeof kId3Tag) != 0) break;
  }
  *pOffset = offset;
  return {};
}

StreamStartResult CMpegAudioReader::FindStreamStart() {
  if (m_pPcmFormat != nullptr) {
    m_Identity = IdentityOfFile(m_hFile);
    m_cbFirstFrameDigest = 0;
    m_bSearched = true;
    return {};
  }
  // The mode always describes the file just searched, never an earlier one.
  m_Mode = ReaderMode::Cbr;
  m_TimeMap = {};
  m_bSearched = false;

  BYTE block[kBlockSize];
  DWORD cbRead = 0;
  if (!Read(block, kBlockSize, &cbRead)) {
    PublishHeader(0);
    return Failure(StreamStartError::ReadFailed, 0, LastErrorOr(ERROR_READ_FAULT));
  }
  std::memset(block + cbRead, 0, kBlockSize - cbRead);

  ULONGLONG offset = 0;
  if (StreamStartResult skipped = SkipTags(block, cbRead, &offset); !skipped.Found()) {
    PublishHeader(0);
    return skipped;
  }
  if (Seek(static_cast<LONG>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    PublishHeader(0);
    return Failure(StreamStartError::MoveFailed, offset, LastErrorOr(ERROR_INVALID_PARAMETER));
  }

  for (;;) {
    // A frame at or past 2^31 is one the 32-bit move cannot reach, so nothing further on could be the
    // first frame: the search ends there instead of reading on through a huge file (or wrapping its
    // offset into a frame that lies somewhere else).
    if (offset > kLastReachableByte) {
      PublishHeader(0);
      return Failure(StreamStartError::BeyondReach, offset);
    }
    // A failed read ends the search; repeating it could go on forever.
    if (!Read(block, kBlockSize, &cbRead)) {
      PublishHeader(0);
      return Failure(StreamStartError::ReadFailed, offset, LastErrorOr(ERROR_READ_FAULT));
    }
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
            if (firstFrame > kLastReachableByte) {
              PublishHeader(0);
              return Failure(StreamStartError::BeyondReach, firstFrame);
            }
            if (Seek(static_cast<LONG>(firstFrame), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
              PublishHeader(0);
              return Failure(StreamStartError::MoveFailed, firstFrame, LastErrorOr(ERROR_INVALID_PARAMETER));
            }
            m_dwFirstFrameOffset = static_cast<DWORD>(firstFrame);
            // The tables are looked for in the rest of the whole block, the zeros after the bytes read
            // included: a first frame cut off by the end of the file reads as zeros there. The block
            // holds kBlockSize bytes and i lies inside it, so the hand-off ends at the block's end, and
            // the parsers read only through a cursor bounded by it.
            ChooseTable(block + i, kBlockSize - i, dwHeader);
            ChooseTimeMap(dwHeader);
            PublishHeader(dwHeader);
            m_Identity = IdentityOfFile(m_hFile);
            m_cbFirstFrameDigest = length < cbRead - i ? length : cbRead - i;
            m_qwFirstFrameDigest = DigestOf(block + i, m_cbFirstFrameDigest);
            m_bSearched = true;
            return {};
          }
        }
        ++i;
      }
    }
    if (m_bEndOfFile) {
      PublishHeader(0);
      return Failure(StreamStartError::NoFramePair, offset + cbRead);
    }
    offset += cbRead;
  }
}

// The reopen of an unchanged file: its stream is where it was, so the search (which may have scanned a
// long stretch of junk first) is not repeated. The same results as a repeated search, as the search is
// the same function of the same bytes: the mode, the tables and the first frame stay as they are, and
// the time map starts afresh as after a search.
StreamStartResult CMpegAudioReader::ConfirmStreamStart() {
  if (!m_bSearched) return FindStreamStart();
  const FileIdentity identity = IdentityOfFile(m_hFile);
  if (identity.bKnown && m_Identity.bKnown && !(identity == m_Identity)) {
    return Failure(StreamStartError::FileChanged, 0);
  }
  if (m_pPcmFormat != nullptr) return {};
  if (Seek(static_cast<LONG>(m_dwFirstFrameOffset), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return Failure(StreamStartError::MoveFailed, m_dwFirstFrameOffset, LastErrorOr(ERROR_INVALID_PARAMETER));
  }
  BYTE frame[kBlockSize];
  DWORD cbRead = 0;
  if (!Read(frame, m_cbFirstFrameDigest, &cbRead)) {
    return Failure(StreamStartError::ReadFailed, m_dwFirstFrameOffset, LastErrorOr(ERROR_READ_FAULT));
  }
  if (cbRead != m_cbFirstFrameDigest || DigestOf(frame, cbRead) != m_qwFirstFrameDigest ||
      cbRead < 4 || quorvel::mpeg::HeaderWordAt(frame) != GetFrameHeader()) {
    return Failure(StreamStartError::FileChanged, m_dwFirstFrameOffset);
  }
  if (Seek(static_cast<LONG>(m_dwFirstFrameOffset), FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return Failure(StreamStartError::MoveFailed, m_dwFirstFrameOffset, LastErrorOr(ERROR_INVALID_PARAMETER));
  }
  ChooseTimeMap(GetFrameHeader());
  return {};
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
