/*
 * Converts between UTF-8 and wide strings, adapting to the width of wchar_t: UTF-16 with surrogate
 * pairs where it has two bytes, one unit per character elsewhere. The two directions differ in
 * strictness: Utf8ToWide can refuse its input, while WideToUtf8 has no failure result.
 */
#include "wide_text.h"

namespace quorvel::cli {

bool Utf8ToWide(const std::string& utf8, std::wstring* pWide) {
  std::wstring out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte sets the length and supplies the top bits; each continuation byte adds six. C3
    // A9 starts with 3 and ends as 3 * 64 + 0x29 = 0xE9.
    unsigned cMore = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      cMore = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      cMore = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      cMore = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + cMore >= utf8.size()) return false;
    for (unsigned k = 1; k <= cMore; ++k) {
      const auto n = static_cast<unsigned char>(utf8[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[cMore] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Decided at compile time, so only the branch for this platform's wchar_t takes effect.
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      } else {
        out.push_back(static_cast<wchar_t>(c));
      }
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += cMore + 1;
  }
  *pWide = std::move(out);
  return true;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      // A high surrogate is combined only if a low one follows; the bound keeps the look-ahead
      // inside the string. 0xD83D and 0xDE00 give 0x1F600, and the extra ++i skips the low half.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
        const char32_t lo = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
        if (lo >= 0xDC00 && lo < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    // The shortest form that fits is chosen, as Utf8ToWide demands: 0x1F600 takes the last branch
    // and becomes F0 9F 98 80.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace quorvel::cli
