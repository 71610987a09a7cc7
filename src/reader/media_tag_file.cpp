/*
 * Collects a file's tags into one result, opening and closing the file itself. The start is read
 * first, then the end is peeled backwards: an ID3v1 block moves the end forward of it, and the APE
 * footer is looked for just before that. Short or failed reads shrink the buffer to what arrived
 * before parsing.
 */
#include "reader/media_tag_file.h"

#include <algorithm>
#include <new>
#include <vector>

namespace quorvel::reader {
namespace {

namespace mp = quorvel::mpeg;

// Reads up to `cb` bytes at `offset`; how many it got (0 on any failure).
std::size_t ReadAt(HANDLE hFile, ULONGLONG offset, BYTE* pb, std::size_t cb) {
  LONG lHigh = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(hFile, static_cast<LONG>(offset & 0xFFFFFFFFu), &lHigh, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    return 0;
  }
  DWORD cbRead = 0;
  if (!ReadFile(hFile, pb, static_cast<DWORD>(cb), &cbRead, nullptr)) return 0;
  return cbRead;
}

void ReadTags(HANDLE hFile, ULONGLONG cbFile, mp::MediaTags* pTags) {
  BYTE abHead[10];
  std::vector<BYTE> bytes;
  if (ReadAt(hFile, 0, abHead, sizeof abHead) == sizeof abHead) {
    const std::size_t cbTag = std::min(mp::Id3v2TagBytes(abHead, sizeof abHead), mp::kMaxTagBytes);
    if (cbTag != 0) {
      bytes.resize(static_cast<std::size_t>(std::min<ULONGLONG>(cbTag, cbFile)));
      bytes.resize(ReadAt(hFile, 0, bytes.data(), bytes.size()));
      mp::ParseId3v2(bytes.data(), bytes.size(), pTags);
    }
  }

  ULONGLONG end = cbFile;
  // Parsed apart and merged last, after the ID3v2 and APE values are in place.
  mp::MediaTags id3v1;
  BYTE abTail[mp::kId3v1Bytes];
  if (end >= sizeof abTail && ReadAt(hFile, end - sizeof abTail, abTail, sizeof abTail) == sizeof abTail &&
      mp::ParseId3v1(abTail, sizeof abTail, &id3v1)) {
    end -= sizeof abTail;
  }
  BYTE abFooter[mp::kApeFooterBytes];
  std::size_t cbItems = 0;
  // The items must fit before the footer, or the offset below would wrap. In a 10,000-byte file
  // with a 128-byte ID3v1 tag and 500 bytes of items, the 32-byte footer starts at 9840 and the
  // items at 9340.
  if (end >= sizeof abFooter && ReadAt(hFile, end - sizeof abFooter, abFooter, sizeof abFooter) == sizeof abFooter &&
      mp::ApeItemsBytes(abFooter, sizeof abFooter, &cbItems) && cbItems <= end - sizeof abFooter) {
    bytes.resize(std::min(cbItems, mp::kMaxTagBytes));
    bytes.resize(ReadAt(hFile, end - sizeof abFooter - cbItems, bytes.data(), bytes.size()));
    mp::ParseApeItems(bytes.data(), bytes.size(), pTags);
  }
  pTags->FillFrom(id3v1);
}

}  // namespace

mp::MediaTags ReadMediaTags(LPCWSTR wszFileName) noexcept {
  mp::MediaTags tags;
  HANDLE hFile = CreateFileW(wszFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return tags;
  DWORD dwHigh = 0;
  const DWORD dwLow = GetFileSize(hFile, &dwHigh);
  // A low half of 0xFFFFFFFF can belong to a real size, so the error code decides.
  if (dwLow != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS) {
    try {
      ReadTags(hFile, (static_cast<ULONGLONG>(dwHigh) << 32) | dwLow, &tags);
    } catch (const std::bad_alloc&) {
      // Drops half-filled tags; the exception must not leave a noexcept function, and the handle
      // is still closed below.
      tags = mp::MediaTags{};
    }
  }
  CloseHandle(hFile);
  return tags;
}

}  // namespace quorvel::reader
