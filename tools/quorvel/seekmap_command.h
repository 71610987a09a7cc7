// `quorvel seekmap FILE [--json] [-o MAP.svg]`: for each whole second, the byte the filter seeks to for
// that time (through the reader, as the pin does) against the byte where the frame that plays then
// begins (from the frame walk), and the error in milliseconds of audio; as a table, JSON and a picture.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

int RunSeekmap(const std::vector<std::string>& args);

}  // namespace quorvel::cli
