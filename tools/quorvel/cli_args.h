// Argument parsing shared by the commands: flags, options with a value ("--pcm X" or "--pcm=X"), and
// positional arguments; plus the few value parsers the commands share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_api.h"

namespace quorvel::cli {

// The exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file, the filter or an output failed
constexpr int kExitUsage = 2;    // the command line was not understood

struct OptionInfo {
  std::string_view name;  // "--json"
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> flags;                              // flags given, in order
  std::vector<std::pair<std::string, std::string>> values;     // options with their values
  std::vector<std::string> positionals;
  std::string error;                                           // empty when the arguments were understood

  bool Has(std::string_view flag) const;
  std::optional<std::string> Value(std::string_view option) const;  // the last one given
};

// Parses `args` (the command's arguments, without the program and command names) against `known`.
// "--" ends the options; a lone "-" is a positional.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionInfo>& known);

// " (did you mean \"X\"?)" for the one choice a mistyped word is closest to (a few letters changed,
// left out, added or swapped), or empty when none is close.
std::string DidYouMean(std::string_view word, const std::vector<std::string_view>& choices);

// "RATE:CHANNELS:BITS" as a PCM format (whole bytes per sample: 8, 16, 24 or 32 bits).
std::optional<WAVEFORMATEX> ParsePcmFormat(std::string_view text);

// UTF-8 text as a wide string for the Windows API (UTF-16 or UTF-32, as wide characters are wide);
// empty for text that is not UTF-8.
std::optional<std::wstring> Utf8ToWide(std::string_view text);
// A file name (UTF-8) as the wide name the command's own opens take. On Windows a name of MAX_PATH (260)
// characters or more becomes its "\\?\" form (the full path, "\\?\UNC\" for a share), which the file
// calls take at any length; elsewhere, and for shorter names, the name as it is.
std::optional<std::wstring> PathToWide(std::string_view utf8);

// Windows: arguments with * or ? expanded to the names they match, sorted, as console programs do (an
// argument that matches nothing stays as it is). Elsewhere the shell has done it: unchanged.
std::vector<std::string> ExpandWildcards(std::vector<std::string> args);

// Wide text (a module path, a registry string) as UTF-8 for printing.
std::string WideToUtf8(const std::wstring& wide);

}  // namespace quorvel::cli
