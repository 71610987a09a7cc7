// What the commands say of a file that holds no MPEG audio stream. A WAV file is the usual case: RIFF
// with PCM in it, which the filter plays only as raw PCM in a format the caller gives.
#pragma once

#include <string>

namespace quorvel::cli {

// "no MPEG audio stream found", and for a RIFF WAVE file what it holds and the --pcm value of its format
// (noting that the header is then read as samples too, since --pcm plays the file from its first byte).
std::string NoStreamText(const std::string& fileUtf8);

}  // namespace quorvel::cli
