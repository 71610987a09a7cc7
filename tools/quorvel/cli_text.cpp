/*
 * Decodes UTF-8 strictly and uses that to make messages printable. PrintMessage passes both parts
 * through PrintableText, which walks the text with Utf8SequenceAt and escapes whatever is refused
 * or is a control character.
 */
#include "cli_text.h"

#include <cstdio>

namespace quorvel::cli {

// The caller must keep i below text.size(). On a 0 result *pCodePoint is left untouched.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t* pCodePoint) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    *pCodePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    c = lead & 0x1F, extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    c = lead & 0x0F, extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    c = lead & 0x07, extra = 3;
  } else {
    return 0;
  }
  if (text.size() - i <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms by length: C0 AF would decode to 0x2F, below the two-byte minimum of
  // 0x80.
  if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *pCodePoint = c;
  return extra + 1;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](unsigned char b) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
    out += escaped;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = Utf8SequenceAt(text, i, &c);
    if (n == 0) {
      // Only one byte is consumed, so a valid sequence right after a bad byte is still recognised.
      hex(static_cast<unsigned char>(text[i++]));
      continue;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      for (std::size_t k = 0; k < n; ++k) hex(static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

void PrintMessage(std::string_view what, std::string_view why) {
  const std::string line = "quorvel: " + PrintableText(what) + ": " + PrintableText(why) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace quorvel::cli
