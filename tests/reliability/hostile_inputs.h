// A table of hostile input files, generated into a folder at test time, with what the analysis must make
// of each. The reader suite and the filter suite walk the same table, so a file that breaks one layer is
// tried against every layer above it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "reader/mpeg_audio_reader.h"
#include "support/mpeg_bytes.h"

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

// The builders the table is made with (the shared ones of tests/support, and the native file layer's
// own: sparse files and wide names), for suites that make files of their own.
namespace craft {

// A sparse file of `size` bytes holding `bytes` at `at`; the rest reads as zeros and takes no disk.
void WriteSparse(const std::filesystem::path& path, std::uint64_t size, std::uint64_t at, const Bytes& bytes);
WAVEFORMATEX Pcm(DWORD avgBytesPerSec, WORD blockAlign, DWORD samplesPerSec = 44100);
// The wide name of a path: UTF-32 from the path's UTF-8 bytes, as the native file layer expects, without
// depending on the process's locale.
std::wstring Wide(const std::filesystem::path& path);

}  // namespace craft

}  // namespace quorvel::test
