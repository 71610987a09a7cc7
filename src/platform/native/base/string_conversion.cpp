/*
 * Converts between UTF-8 and UTF-32 wide text and wraps the two conversions in the Windows calls.
 * Each call checks its arguments, works out the source length, converts the whole text into a
 * temporary string and passes that to HandOut, which applies the shared rules for size queries and
 * short buffers. A size query therefore costs a full conversion, and the call that follows it
 * converts again.
 */
#include "platform/native/base/string_conversion.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/native/base/kernel_object.h"

namespace quorvel::platform {

std::string WideToNarrow(std::wstring_view text) {
  std::string out;
  // A lower bound, since each character yields one to four bytes; the string grows when the text
  // is not ASCII.
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    // Surrogates and values above 0x10FFFF have no UTF-8 form. The unsigned cast also sends
    // negative wchar_t values here.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring NarrowToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a continuation byte.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    std::uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // The remaining size is checked before the loop, which would otherwise read past the end of a
    // truncated sequence.
    bool valid = length != 0 && text.size() - i >= length;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Smallest value that needs each length, indexed by length. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (!valid) {
      out += static_cast<wchar_t>(0xFFFD);
      // Skips one byte only, so decoding can resume at a valid character right after the bad byte.
      // A trailing E2 82 yields two U+FFFD.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += length;
  }
  return out;
}

}  // namespace quorvel::platform

namespace {

// Copies a converted text out the way both calls report it.
template <typename Char>
int HandOut(const std::basic_string<Char>& text, Char* out, int capacity) {
  if (text.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(text.size());
  // A size query is answered before the pointer is looked at, so out may be null here.
  if (capacity == 0) return needed;
  // Nothing is written when the text doesn't fit. An empty text also returns 0, but leaves the
  // last error as it was.
  if (out == nullptr || capacity < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (needed != 0) std::memcpy(out, text.data(), text.size() * sizeof(Char));
  return needed;
}

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!KnownCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte < -1 || cchWideChar < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted like any character: "abc" gives 4. An explicit
  // length adds no terminator.
  const std::size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  return HandOut(quorvel::platform::NarrowToWide(std::string_view(lpMultiByteStr, length)), lpWideCharStr,
                 cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR, BOOL* lpUsedDefaultChar) {
  if (!KnownCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar < -1 || cbMultiByte < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
  // The source is counted in characters and the result in bytes: U+00E9 with -1 is 2 characters
  // and gives 3 bytes, C3 A9 00.
  const std::size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  return HandOut(quorvel::platform::WideToNarrow(std::wstring_view(lpWideCharStr, length)), lpMultiByteStr,
                 cbMultiByte);
}
