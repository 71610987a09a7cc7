// The one byte builder of the C++ tests: frames of a header word, ID3v2 tags, Xing and VBRI headers, and
// files of them. A frame's length comes from its header word through the frame header decoder, whose own
// suite pins those lengths to a table, so no test writes a frame length or a bitrate table of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace quorvel::test::craft {

using Bytes = std::vector<std::uint8_t>;

// `width` bytes of `value` at `at`, most significant first; bytes above the value's 64 bits are zeros.
void Put(Bytes& bytes, std::size_t at, std::uint64_t value, int width);
void Append(Bytes& to, const Bytes& from);
Bytes Filled(std::size_t count, std::uint8_t value);

// The length of a frame of this header word, padding included (4 where the word is not a frame's).
std::size_t FrameLength(DWORD header);
// One frame: the header word, then zeros up to the frame's length.
Bytes Frame(DWORD header);
// `count` frames of the given header word, zeros between the headers.
Bytes Frames(DWORD header, int count);
// The same frames with payload bytes that tell where they lie (7-bit values, so that no sync word forms),
// for checks that data from a wrong position shows.
Bytes PatternedFrames(DWORD header, int count);

// An ID3v2 tag header with the four size bytes as given, followed by `body` zero bytes.
Bytes Id3(std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9, std::size_t body = 0);
// An ID3v2 tag header of `total` bytes in all, its size bytes seven bits each, as an honest writer puts
// them (the body is not included).
Bytes Id3Of(std::uint32_t total);

// Where a Xing header sits in a frame of this header word: after the side information, whose size
// follows the version and whether the frame is single channel.
std::size_t XingOffset(DWORD header);
// A Xing header at `at` with the given flags; the optional fields follow the flags without gaps (absent
// ones take no room, as in a real header).
void PutXing(Bytes& bytes, std::size_t at, DWORD flags, DWORD frames, DWORD byteCount,
             const std::function<BYTE(int)>& toc, DWORD quality);
// A stream of `count` frames whose first frame carries a Xing header with the given flags and fields.
Bytes XingStream(DWORD header, int count, DWORD flags, DWORD frames, DWORD byteCount,
                 const std::function<BYTE(int)>& toc, DWORD quality);

// The fixed fields of a VBRI header, at its place 36 bytes into the frame; the table of entries starts
// at kVbriTableOffset.
inline constexpr std::size_t kVbriOffset = 36;
inline constexpr std::size_t kVbriTableOffset = 62;
struct VbriHead {
  std::uint64_t version = 0, delay = 0, quality = 0, bytes = 0;
  DWORD frames = 0, tableSize = 0, scale = 0, entryBytes = 0, entryFrames = 0;
};
void PutVbri(Bytes& bytes, const VbriHead& head);

struct VbriFields {
  DWORD frames = 0;
  DWORD tableSize = 0;
  DWORD scale = 0;
  DWORD entryBytes = 0;
  DWORD entryFrames = 0;
  std::uint64_t entry = 0;   // every table entry, as stored
  std::uint64_t header = 0;  // version, delay, quality and byte count, each of its width filled with this
};
// A stream whose first frame carries a VBRI header with these fields; the table runs on into the
// following frames' bytes where it is long, and their headers are stamped over it again so that each
// pair of frames stays valid.
Bytes VbriStream(DWORD header, int count, const VbriFields& v);

void WriteAll(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadAll(const std::filesystem::path& path);

}  // namespace quorvel::test::craft
