/*
 * Turns a command line into flags, option values and positionals, and holds the conversions around
 * it: PCM formats, UTF-8 to wide text and back, long file names and wildcards. ParseArgs reports
 * trouble only through the error field, to which DidYouMean adds a suggestion for an unknown
 * option. Names are kept as UTF-8; PathToWide widens them for a Windows call, and WideToUtf8
 * brings found names back. The functions share no state, and the value parsers answer bad input
 * with an empty optional.
 */
#include "cli_args.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "cli_text.h"

namespace quorvel::cli {

bool ParsedArgs::Has(std::string_view flag) const {
  for (const std::string& f : flags) {
    if (f == flag) return true;
  }
  return false;
}

std::optional<std::string> ParsedArgs::Value(std::string_view option) const {
  std::optional<std::string> found;
  // The loop runs on after a match, so that a repeated option yields its last value.
  for (const auto& [name, value] : values) {
    if (name == option) found = value;
  }
  return found;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionInfo>& known) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test sends an empty argument and a lone "-" to the positionals, and keeps arg[0]
    // from being read on an empty string.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without "=", equals is npos and substr takes the whole argument. Only the first "=" splits:
    // "-o=a=b" gives the name "-o" and the value "a=b".
    const std::string name = arg.substr(0, equals);
    const OptionInfo* option = nullptr;
    for (const OptionInfo& s : known) {
      if (s.name == name) option = &s;
    }
    if (option == nullptr) {
      std::vector<std::string_view> names;
      for (const OptionInfo& s : known) names.push_back(s.name);
      // Parsing stops at the first error; what was collected before it stays in the result, so
      // callers must look at error first.
      parsed.error = "unknown option " + name + DidYouMean(name, names);
      return parsed;
    }
    if (!option->takesValue) {
      if (equals != std::string::npos) {
        parsed.error = name + " takes no value";
        return parsed;
      }
      parsed.flags.push_back(name);
    } else if (equals != std::string::npos) {
      parsed.values.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like. That lets "-o -" name standard output,
      // but also makes "--start --json" use "--json" as the value.
      parsed.values.emplace_back(name, args[++i]);
    } else {
      parsed.error = name + " needs a value";
      return parsed;
    }
  }
  return parsed;
}

namespace {

// Letters changed, left out, added, or two neighbours swapped, each counting one.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; the first row
  // and column stand for an empty side.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap step: for "jsno" and "json" the last two letters are crossed, so the result is
      // d[2][2] + 1 = 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(std::string_view word, const std::vector<std::string_view>& choices) {
  // Close means at most a third of the word wrong (one letter in a short word, two in --samples); a
  // word that far from two choices alike suggests neither.
  if (word.size() > 64) return std::string();
  const std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
  std::string_view best;
  // Starting one past the limit lets the strict comparison below accept only distances within it.
  // For a word of 8 characters, dashes included, the limit is 2.
  std::size_t bestDistance = limit + 1;
  bool bTied = false;
  for (std::string_view choice : choices) {
    const std::size_t distance = EditDistance(word, choice);
    if (distance < bestDistance) {
      best = choice, bestDistance = distance, bTied = false;
    } else if (distance == bestDistance) {
      // A later, strictly closer choice clears this again. A tie at limit + 1 can set it too, but
      // then best is still empty and nothing is suggested anyway.
      bTied = true;
    }
  }
  if (best.empty() || bTied || bestDistance == 0) return std::string();
  return " (did you mean \"" + std::string(best) + "\"?)";
}

namespace {

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: from_chars takes no sign or leading space for an unsigned type,
  // the end test refuses "16x", and a value over 32 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WAVEFORMATEX> ParsePcmFormat(std::string_view text) {
  const std::size_t first = text.find(':');
  // For "44100:2:16" the colons are at 5 and 7, giving 44100, 2 and 16. A further colon stays in
  // the last part, where ParseNumber refuses it.
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto rate = ParseNumber(text.substr(0, first));
  const auto channels = ParseNumber(text.substr(first + 1, second - first - 1));
  const auto bits = ParseNumber(text.substr(second + 1));
  if (!rate || !channels || !bits || *rate == 0 || *channels == 0) return std::nullopt;
  if (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32) return std::nullopt;
  // 64 bits hold this product for any 32-bit channel count. The test of block must come before
  // block * rate, which then stays below 2^48 and cannot wrap; it also ensures that the channel
  // count fits its 16-bit field. Two channels of 16 bits at 44100 give a block of 4 and 176400
  // bytes per second.
  const std::uint64_t block = static_cast<std::uint64_t>(*channels) * (*bits / 8);
  // The format's fields are 16 and 32 bits wide: refuse what they cannot hold.
  if (block > 0xFFFF || block * *rate > 0xFFFFFFFFu) return std::nullopt;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(*channels);
  format.nSamplesPerSec = *rate;
  format.nAvgBytesPerSec = static_cast<DWORD>(block * *rate);
  format.nBlockAlign = static_cast<WORD>(block);
  format.wBitsPerSample = static_cast<WORD>(*bits);
  format.cbSize = 0;
  return format;
}

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = Utf8SequenceAt(text, i, &c);
    if (n == 0) return std::nullopt;
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) {
        // Splits into a surrogate pair: U+1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D
        // and whose lower ten bits 0x200 give 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 | (c & 0x3FF)));
      } else {
        out.push_back(static_cast<wchar_t>(c));
      }
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += n;
  }
  return out;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
        const char32_t lo = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Joins a pair again: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          // The low half is then skipped, or it would be written a second time.
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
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

namespace quorvel::cli {

std::optional<std::wstring> PathToWide(std::string_view utf8) {
  std::optional<std::wstring> wide = Utf8ToWide(utf8);
  // Text that is not UTF-8, an empty name and a name already in "\\?\" or "\\.\" form go back
  // unchanged; a second prefix would spoil the latter.
  if (!wide || wide->empty() || wide->compare(0, 4, L"\\\\?\\") == 0 || wide->compare(0, 4, L"\\\\.\\") == 0) return wide;
  // With no buffer the call returns the size including the terminator; with one it returns the
  // length without it. So got >= cch means the path no longer fits, for instance after a change of
  // the current directory.
  const DWORD cch = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (cch == 0) return wide;
  std::wstring full(cch, L'\0');
  const DWORD got = GetFullPathNameW(wide->c_str(), cch, full.data(), nullptr);
  if (got == 0 || got >= cch) return wide;
  full.resize(got);
  // Only a name that is long in full needs the other form; the form exists for drive and share paths
  // alone (a POSIX path, which starts at "/", has no such limit).
  if (full.size() < MAX_PATH) return wide;
  // Both leading backslashes are dropped: "\\server\share\f" becomes "\\?\UNC\server\share\f".
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() > 2 && full[1] == L':' && (full[2] == L'\\' || full[2] == L'/')) return L"\\\\?\\" + full;
  return wide;
}

std::vector<std::string> ExpandWildcards(std::vector<std::string> args) {
  std::vector<std::string> out;
  for (std::string& arg : args) {
    if (arg.find_first_of("*?") == std::string::npos) {
      out.push_back(std::move(arg));
      continue;
    }
    const std::optional<std::wstring> pattern = PathToWide(arg);
    // The search returns bare names, so the folder part is kept with its separator and put in
    // front: "music\*.mp3" can give "music\a.mp3". The colon covers drive-relative patterns such
    // as "C:*.mp3".
    const std::size_t cut = arg.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? std::string() : arg.substr(0, cut + 1);
    std::vector<std::string> matches;
    WIN32_FIND_DATAW found{};
    const HANDLE hFind = pattern ? FindFirstFileW(pattern->c_str(), &found) : INVALID_HANDLE_VALUE;
    if (hFind != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") matches.push_back(folder + WideToUtf8(name));
      } while (FindNextFileW(hFind, &found));
      FindClose(hFind);
    }
    if (matches.empty()) {
      // Reached for no match, a failed search and a pattern that is not UTF-8 alike; arg has not
      // been moved from yet.
      out.push_back(std::move(arg));
      continue;
    }
    // Sorts by bytes within this one argument; the order of the arguments themselves is kept.
    std::sort(matches.begin(), matches.end());
    for (std::string& match : matches) out.push_back(std::move(match));
  }
  return out;
}

}  // namespace quorvel::cli
