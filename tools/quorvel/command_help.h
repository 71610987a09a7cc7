// The help texts: the general one (every command and the exit codes) and one per command. docs/cli.md
// is the long form of the same; keep them saying the same.
#pragma once

#include <string_view>

namespace quorvel::cli {

const char* GeneralHelp();
// The help of the command named, or null when there is no such command.
const char* CommandHelp(std::string_view command);

}  // namespace quorvel::cli
