// The help texts: the general one (every command and the exit codes) and one per command. docs/cli.md
// is the long form of the same; keep them saying the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cli {

std::string GeneralHelp();
// The help of the command named; none when there is no such command.
std::optional<std::string> CommandHelp(std::string_view command);

}  // namespace quorvel::cli
