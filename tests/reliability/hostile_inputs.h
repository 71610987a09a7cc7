// A table of hostile input files, generated into a folder at test time, with what the analysis must make
// of each. The reader suite and the filter suite walk the same table, so a file that breaks one layer is
// tried against every layer above it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::test {

struct HostileInput {
  std::string name;
  std::wstring path;                       // what Open or Load is given
  std::filesystem::path file;              // the same file, for the test's own reads
  bool opens = true;                       // whether the file layer can open it
  bool found = true;                       // whether the stream search confirms a first frame
  std::optional<DWORD> firstFrameOffset;   // where it must find it
  std::optional<ReaderMode> mode;
  std::optional<DWORD> durationSeconds;    // the exact whole seconds the rules give
  // The rules leave the duration and positions open here (fields the header lacks, the end of a table,
  // a stream shorter than a second): they must then stay inside the file.
  bool bounded = false;
  bool connects = true;                    // whether the pin's own type gets a connection with buffers
  bool streamable = true;                  // small enough to read to its end in a test
  std::optional<WAVEFORMATEX> pcm;         // loaded as PCM in this format
  std::uint64_t fileSize = 0;
};

// Writes every file into `dir` (which must exist and stay until the inputs are no longer used).
std::vector<HostileInput> MakeHostileInputs(const std::filesystem::path& dir);

}  // namespace quorvel::test
