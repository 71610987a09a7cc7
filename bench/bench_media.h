// Large synthetic MPEG files for the streaming benchmarks, written once into the temporary folder so
// that they sit in the page cache: a constant-bitrate stream, and the same stream behind a first frame
// that carries a Xing header (which makes the filter ask the file position after every sample).
#pragma once

#include <cstdint>
#include <filesystem>

namespace quorvel::bench {

enum class StreamKind { Cbr, Xing };

// The file's path; made on the first call for each kind and kept until the process ends.
std::filesystem::path LargeStream(StreamKind kind);

// Bytes in each of the files above.
std::uint64_t LargeStreamBytes(StreamKind kind);

}  // namespace quorvel::bench
