// `quorvel play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]
//                    [--pcm RATE:CHANNELS:BITS] [--module PATH]`
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

// The arguments after "play"; returns the process's exit code.
int RunPlay(const std::vector<std::string>& args);

}  // namespace quorvel::cli
