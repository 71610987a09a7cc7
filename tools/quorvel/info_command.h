// `quorvel info [--json] [--pcm RATE:CHANNELS:BITS] FILE`: what the stream analysis finds in a file.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

// Runs the command on its arguments (those after "info"); returns the process exit code.
int RunInfo(const std::vector<std::string>& args);

}  // namespace quorvel::cli
