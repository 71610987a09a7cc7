/*
 * Explains why a file gave no MPEG audio stream, from at most its first 512 bytes. RiffText checks
 * the RIFF header, then steps from chunk to chunk until it finds the format. Its empty result
 * means there is nothing to add, also when the file can't be opened or read, and NoStreamText then
 * returns the plain sentence alone.
 */
#include "riff_hint.h"

#include <cstring>

#include "cli_args.h"
#include "platform/windows_api.h"

namespace quorvel::cli {

namespace {

// The top byte is widened first, since shifting it as an int could reach the sign bit.
DWORD Little32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Little16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// The head of the file: enough for the RIFF header and the chunks that usually precede "fmt ".
std::string RiffText(const std::string& fileUtf8) {
  const std::optional<std::wstring> wide = Utf8ToWide(fileUtf8);
  if (!wide || wide->empty()) return std::string();
  const HANDLE hFile = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return std::string();
  BYTE head[512] = {};
  DWORD cb = 0;
  const BOOL bRead = ReadFile(hFile, head, sizeof head, &cb, nullptr);
  CloseHandle(hFile);
  if (!bRead || cb < 12 || std::memcmp(head, "RIFF", 4) != 0) return std::string();
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return "it is a RIFF file, not MPEG audio";
  // The chunks after "WAVE": the format chunk names the samples.
  for (DWORD at = 12; at + 8 <= cb;) {
    const DWORD cbChunk = Little32(head + at + 4);
    // The fields read below end at byte 16 of the chunk's data, so both the declared size and the
    // bytes read must cover them.
    if (std::memcmp(head + at, "fmt ", 4) == 0 && cbChunk >= 16 && at + 8 + 16 <= cb) {
      const BYTE* fmt = head + at + 8;
      const WORD tag = Little16(fmt), channels = Little16(fmt + 2), bits = Little16(fmt + 14);
      const DWORD rate = Little32(fmt + 4);
      // Integer PCM, plainly or as the extensible form's PCM subformat.
      const bool bPcm = tag == 1 || (tag == 0xFFFE && cbChunk >= 40 && at + 8 + 26 <= cb && Little16(fmt + 24) == 1);
      if (!bPcm) return "it is a RIFF WAVE file whose samples are not PCM (format tag " + std::to_string(tag) + ")";
      const std::string pcm = std::to_string(rate) + ":" + std::to_string(channels) + ":" + std::to_string(bits);
      return "it is a RIFF WAVE file of PCM " + pcm + "; --pcm " + pcm +
             " plays it as raw PCM, its header read as samples too";
    }
    // Leaving here also keeps the sum below from wrapping round on a huge declared size.
    if (cbChunk > cb) break;
    // Chunks are padded to an even length: one of 5 bytes at 12 puts the next at 26.
    at += 8 + cbChunk + (cbChunk & 1);
  }
  return "it is a RIFF WAVE file, not MPEG audio";
}

}  // namespace

std::string NoStreamText(const std::string& fileUtf8) {
  const std::string riff = RiffText(fileUtf8);
  return riff.empty() ? std::string("no MPEG audio stream found") : "no MPEG audio stream found: " + riff;
}

}  // namespace quorvel::cli
