/*
 * Builds MPEG test streams in memory in layers. Frames lays out zeroed frames behind a repeated
 * header word, and the Xing and VBRI builders then overwrite parts of the first frame. Multi-byte
 * fields go through Put, which writes into space that already exists, so a buffer must be sized
 * before it is filled.
 */
#include "support/mpeg_bytes.h"

#include <algorithm>
#include <iterator>

#include "mpeg/frame_header.h"

namespace quorvel::test::craft {

void Put(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (width - 1 - i);
    // Shifting a 64-bit value by 64 or more is undefined, so wider fields get explicit zeros;
    // narrower ones keep only the low bytes, as 0x12345 in two bytes becomes 23 45.
    bytes[at + i] = shift < 64 ? static_cast<std::uint8_t>(value >> shift) : 0;
  }
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes Filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

std::size_t FrameLength(DWORD header) { return mpeg::FrameLengthOf(header).value_or(4); }

Bytes Frame(DWORD header) { return Frames(header, 1); }

Bytes Frames(DWORD header, int count) {
  const std::size_t length = FrameLength(header);
  Bytes bytes(length * count, 0);
  for (int f = 0; f < count; ++f) Put(bytes, f * length, header, 4);
  return bytes;
}

Bytes PatternedFrames(DWORD header, int count) {
  Bytes bytes = Frames(header, count);
  const std::size_t length = FrameLength(header);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first four bytes of each frame stay as the header. i * 7 alone repeats every 128 bytes;
    // i / 251 makes the pattern drift, so offsets 4 and 132 both hold 28 but offset 260 holds 29.
    if (i % length >= 4) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0x7F);
  }
  return bytes;
}

Bytes Id3(std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9, std::size_t body) {
  const std::uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, b6, b7, b8, b9};
  Bytes bytes(10 + body, 0);
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return bytes;
}

Bytes Id3Of(std::uint32_t total) {
  // The size field leaves out the ten header bytes, so total must be at least 10. A total of 1034
  // gives a body of 1024 and size bytes 0, 0, 8, 0.
  const std::uint32_t body = total - 10;
  return Id3((body >> 21) & 0x7F, (body >> 14) & 0x7F, (body >> 7) & 0x7F, body & 0x7F);
}

std::size_t XingOffset(DWORD header) {
  const bool bMono = mpeg::ChannelModeCode(header) == mpeg::kChannelModeSingle;
  // Four header bytes plus side information: 17 or 32 bytes for MPEG-1, 9 or 17 for the later
  // versions.
  if (mpeg::VersionCode(header) == mpeg::kVersionMpeg1) return bMono ? 21 : 36;
  return bMono ? 13 : 21;
}

void PutXing(Bytes& bytes, std::size_t at, DWORD flags, DWORD frames, DWORD byteCount,
             const std::function<BYTE(int)>& toc, DWORD quality) {
  const char tag[4] = {'X', 'i', 'n', 'g'};
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(tag[i]);
  Put(bytes, at + 4, flags, 4);
  // From here at moves only past fields that are present: with flags 5 the frame count lies 8
  // bytes after the tag's start and the table 12 bytes after it.
  at += 8;
  if (flags & 1) Put(bytes, at, frames, 4), at += 4;
  if (flags & 2) Put(bytes, at, byteCount, 4), at += 4;
  if (flags & 4) {
    // toc is called for 0 to 99 only under flag 4, so it may be empty otherwise.
    for (int i = 0; i < 100; ++i) bytes[at + i] = toc(i);
    at += 100;
  }
  if (flags & 8) Put(bytes, at, quality, 4);
}

Bytes XingStream(DWORD header, int count, DWORD flags, DWORD frames, DWORD byteCount,
                 const std::function<BYTE(int)>& toc, DWORD quality) {
  Bytes stream = Frames(header, count);
  PutXing(stream, XingOffset(header), flags, frames, byteCount, toc, quality);
  return stream;
}

void PutVbri(Bytes& bytes, const VbriHead& head) {
  const char tag[4] = {'V', 'B', 'R', 'I'};
  for (int i = 0; i < 4; ++i) bytes[kVbriOffset + i] = static_cast<std::uint8_t>(tag[i]);
  Put(bytes, 40, head.version, 2);
  Put(bytes, 42, head.delay, 2);
  Put(bytes, 44, head.quality, 2);
  Put(bytes, 46, head.bytes, 4);
  Put(bytes, 50, head.frames, 4);
  Put(bytes, 54, head.tableSize, 2);
  Put(bytes, 56, head.scale, 2);
  Put(bytes, 58, head.entryBytes, 2);
  Put(bytes, 60, head.entryFrames, 2);
}

Bytes VbriStream(DWORD header, int count, const VbriFields& v) {
  Bytes stream = Frames(header, count);
  // Entries of a size no reader accepts take no room here.
  const bool bReadable = v.entryBytes >= 1 && v.entryBytes <= 4;
  // The table has one entry more than tableSize says: 100 with two-byte entries ends at 62 + 101 *
  // 2 = 264.
  const std::size_t tableEnd =
      kVbriTableOffset + (static_cast<std::size_t>(v.tableSize) + 1) * (bReadable ? v.entryBytes : 0);
  if (stream.size() < tableEnd) stream.resize(tableEnd, 0);
  PutVbri(stream, {v.header, v.header, v.header, v.header, v.frames, v.tableSize, v.scale, v.entryBytes, v.entryFrames});
  if (bReadable) {
    for (std::size_t i = 0; i <= v.tableSize && kVbriTableOffset + (i + 1) * v.entryBytes <= stream.size(); ++i) {
      Put(stream, kVbriTableOffset + i * v.entryBytes, v.entry, static_cast<int>(v.entryBytes));
    }
  }
  const std::size_t length = FrameLength(header);
  // Must come after the table, which may have run over these headers. It starts at the second
  // frame and stops at count frames, even where the table made the stream longer.
  for (std::size_t at = length; at + 4 <= stream.size() && at < length * count; at += length) Put(stream, at, header, 4);
  return stream;
}

void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators skip no whitespace, so bytes arrive unchanged; a file that cannot be
  // opened gives an empty result.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quorvel::test::craft
