#include "reliability/hostile_inputs.h"

#include <cmath>
#include <fstream>
#include <functional>

#include "mpeg/frame_header.h"

namespace quorvel::test {

namespace fs = std::filesystem;

namespace {

// MPEG-1 Layer III, 128 kbit/s: joint stereo at 44.1 kHz (417-byte frames, Xing tag at 36), single channel
// at 44.1 kHz (Xing tag at 21), and joint stereo at 48 kHz (384-byte frames).
constexpr DWORD kStereo = 0xFFFB9064;
constexpr DWORD kMono = 0xFFFB90C4;
constexpr DWORD kStereo48k = 0xFFFB9464;
constexpr DWORD kFrameBytes = 417;
constexpr DWORD kBytesPerSecond = 128000 / 8;
constexpr std::uint64_t k2To28 = 1ull << 28;
constexpr std::uint64_t k2To31 = 1ull << 31;
constexpr std::uint64_t k2To32 = 1ull << 32;

}  // namespace

namespace craft {

void Put(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes Frames(DWORD header, int count) {
  const std::size_t length = mpeg::FrameLengthOf(header).value_or(4);
  Bytes bytes(length * count, 0);
  for (int f = 0; f < count; ++f) Put(bytes, f * length, header, 4);
  return bytes;
}

Bytes Filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Id3(std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9) {
  return {'I', 'D', '3', 3, 0, 0, b6, b7, b8, b9};
}

// The four size bytes of a tag of `total` bytes, seven bits each, as an honest writer puts them.
Bytes Id3Of(std::uint32_t total) {
  const std::uint32_t body = total - 10;
  return Id3((body >> 21) & 0x7F, (body >> 14) & 0x7F, (body >> 7) & 0x7F, body & 0x7F);
}

// A stream of `count` frames whose first frame carries a Xing header with the given flags and fields
// (absent ones take no room, as in a real header).
Bytes XingStream(DWORD header, int count, DWORD flags, DWORD frames, DWORD bytes, const std::function<BYTE(int)>& toc,
                 DWORD quality) {
  Bytes stream = Frames(header, count);
  std::size_t at = mpeg::ChannelModeCode(header) == mpeg::kChannelModeSingle ? 21 : 36;
  const char tag[4] = {'X', 'i', 'n', 'g'};
  for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<std::uint8_t>(tag[i]);
  Put(stream, at + 4, flags, 4);
  at += 8;
  if (flags & 1) Put(stream, at, frames, 4), at += 4;
  if (flags & 2) Put(stream, at, bytes, 4), at += 4;
  if (flags & 4) {
    for (int i = 0; i < 100; ++i) stream[at + i] = toc(i);
    at += 100;
  }
  if (flags & 8) Put(stream, at, quality, 4);
  return stream;
}

// A stream whose first frame carries a VBRI header; the table runs on into the following frames' bytes
// where it is long, and the frame headers are stamped over it again so that the pair stays valid.
Bytes VbriStream(DWORD header, int count, const VbriFields& v) {
  Bytes stream = Frames(header, count);
  // Entries of a size no reader accepts take no room here.
  const bool bReadable = v.entryBytes >= 1 && v.entryBytes <= 4;
  const std::size_t tableEnd = 62 + (static_cast<std::size_t>(v.tableSize) + 1) * (bReadable ? v.entryBytes : 0);
  if (stream.size() < tableEnd) stream.resize(tableEnd, 0);
  const char tag[4] = {'V', 'B', 'R', 'I'};
  for (int i = 0; i < 4; ++i) stream[36 + i] = static_cast<std::uint8_t>(tag[i]);
  Put(stream, 40, v.header, 2);
  Put(stream, 42, v.header, 2);
  Put(stream, 44, v.header, 2);
  Put(stream, 46, v.header, 4);
  Put(stream, 50, v.frames, 4);
  Put(stream, 54, v.tableSize, 2);
  Put(stream, 56, v.scale, 2);
  Put(stream, 58, v.entryBytes, 2);
  Put(stream, 60, v.entryFrames, 2);
  if (bReadable) {
    for (std::size_t i = 0; i <= v.tableSize && 62 + (i + 1) * v.entryBytes <= stream.size(); ++i) {
      Put(stream, 62 + i * v.entryBytes, v.entry, static_cast<int>(v.entryBytes));
    }
  }
  const std::size_t length = mpeg::FrameLengthOf(header).value_or(4);
  for (std::size_t at = length; at + 4 <= stream.size() && at < length * count; at += length) Put(stream, at, header, 4);
  return stream;
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sparse file of `size` bytes holding `bytes` at `at`; the rest reads as zeros and takes no disk.
void WriteSparse(const fs::path& path, std::uint64_t size, std::uint64_t at, const Bytes& bytes) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace craft

namespace {

using namespace craft;

DWORD WholeSeconds(double frames, double samples, double rate) {
  return static_cast<DWORD>(std::floor(frames * samples / rate));
}

DWORD CbrSeconds(std::uint64_t size, std::uint64_t offset) {
  return static_cast<DWORD>((size - offset) / kBytesPerSecond);
}

}  // namespace

namespace craft {

WAVEFORMATEX Pcm(DWORD avgBytesPerSec, WORD blockAlign, DWORD samplesPerSec) {
  WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = 2;
  format.nSamplesPerSec = samplesPerSec;
  format.nAvgBytesPerSec = avgBytesPerSec;
  format.nBlockAlign = blockAlign;
  format.wBitsPerSample = 16;
  return format;
}

}  // namespace craft

namespace {

// A name of exactly `length` characters in `dir`, nesting folders where one component would be too long.
fs::path NameOfLength(const fs::path& dir, std::size_t length) {
  fs::path path = dir;
  std::size_t used = dir.native().size();
  while (length - used - 1 > 200) {
    path /= std::string(100, 'd');
    used += 101;
  }
  fs::create_directories(path);
  const std::size_t stem = length - used - 1 - 4;
  return path / (std::string(stem, 'n') + ".mp3");
}

}  // namespace

namespace craft {

std::wstring Wide(const fs::path& path) {
  const std::string& bytes = path.native();
  std::wstring wide;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < bytes.size(); ++k) code = (code << 6) | (bytes[i + k] & 0x3F);
    wide.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return wide;
}

}  // namespace craft

std::vector<HostileInput> MakeHostileInputs(const fs::path& dir) {
  using namespace craft;
  std::vector<HostileInput> rows;
  int counter = 0;
  auto file = [&](const std::string& stem) { return dir / (std::to_string(counter++) + "-" + stem); };
  auto add = [&](HostileInput row, const fs::path& path) {
    row.path = Wide(path);
    row.file = path;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) row.fileSize = fs::file_size(path);
    rows.push_back(std::move(row));
  };
  auto plain = [&](const std::string& name, const Bytes& bytes, HostileInput row) {
    const fs::path path = file(name);
    WriteAll(path, bytes);
    row.name = name;
    add(std::move(row), path);
  };
  const auto cbr = [](DWORD offset, std::uint64_t size) {
    HostileInput row;
    row.firstFrameOffset = offset;
    row.mode = ReaderMode::Cbr;
    row.durationSeconds = CbrSeconds(size, offset);
    return row;
  };
  const auto none = [] {
    HostileInput row;
    row.found = false;
    return row;
  };
  const Bytes stream = Frames(kStereo, 40);

  // Sizes and the tag at and around the file's end.
  plain("empty file", {}, none());
  plain("one byte", {0xFF}, none());
  plain("ID3 and nothing else", {'I', 'D', '3'}, none());
  {
    Bytes bytes = Id3Of(10 + static_cast<std::uint32_t>(stream.size()));
    Append(bytes, stream);
    plain("tag claiming exactly the file", bytes, none());
  }
  {
    Bytes bytes = Id3Of(10 + static_cast<std::uint32_t>(stream.size()));
    Append(bytes, stream);
    bytes.push_back(0);
    plain("tag one byte short of the file's end", bytes, none());
  }
  {
    Bytes bytes = Id3Of(10 + static_cast<std::uint32_t>(stream.size()) + 1);
    Append(bytes, stream);
    plain("tag one byte past the file's end", bytes, cbr(10, bytes.size()));
  }
  {
    Bytes bytes = Id3(0xFF, 0xFF, 0xFF, 0xFF);
    Append(bytes, Filled(3000, 0xFF));
    Append(bytes, stream);
    plain("tag of 0xFF bytes", bytes, cbr(3010, bytes.size()));
  }
  {
    Bytes bytes = Id3(0x7F, 0x7F, 0x7F, 0x7F);
    Append(bytes, stream);
    plain("tag of 2^28 + 9 bytes over a small file", bytes, cbr(10, bytes.size()));
  }
  {
    // Size byte 0x80 taken whole: 2^28 + 10 bytes of tag, then the stream, in a sparse file.
    const std::uint64_t tag = k2To28 + 10;
    const fs::path path = file("tag of 2^28 + 10 bytes");
    const Bytes head = Id3(0x80, 0, 0, 0);
    WriteSparse(path, tag + stream.size(), tag, stream);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.close();
    HostileInput row = cbr(static_cast<DWORD>(tag), tag + stream.size());
    row.name = "tag of 2^28 + 10 bytes";
    add(std::move(row), path);
  }
  {
    const std::uint64_t size = k2To32 + 16000;
    const fs::path path = file("more than 4 GiB");
    WriteSparse(path, size, 0, stream);
    HostileInput row = cbr(0, size);
    row.name = "more than 4 GiB, both halves of the size";
    row.streamable = false;
    add(std::move(row), path);
  }
  {
    // The only pair lies where the 32-bit signed move cannot go.
    const fs::path path = file("first frame beyond 2^31");
    WriteSparse(path, k2To31 + 65536, k2To31 + 4096, stream);
    HostileInput row = none();
    row.name = "first frame beyond 2^31";
    row.streamable = false;
    add(std::move(row), path);
  }

  // Sync words everywhere.
  plain("nothing but 0xFF", Filled(20000, 0xFF), none());
  {
    Bytes bytes;
    for (int round = 0; round < 300; ++round) {
      for (int second = 0xE0; second <= 0xFF; ++second) {
        bytes.push_back(0xFF);
        bytes.push_back(static_cast<std::uint8_t>(second));
      }
    }
    plain("every two-byte sync pattern in turn", bytes, none());
  }
  {
    Bytes bytes;
    for (int i = 0; i < 6000; ++i) Append(bytes, {0xFF, 0xFB, 0x94, 0x64});
    plain("one header word repeated, 4 bytes apart", bytes, cbr(0, bytes.size()));
  }
  {
    Bytes bytes = Frames(kStereo, 1);
    Append(bytes, Filled(1000, 0x00));
    plain("lone header, then zeros", bytes, none());
  }
  {
    Bytes bytes = Frames(kStereo, 1);
    Append(bytes, {0xFF, 0xFB, 0x90});
    plain("partner header cut after three bytes", bytes, none());
  }

  // Pairs at the block edge.
  {
    Bytes bytes = Filled(8188 - kFrameBytes, 0);
    Append(bytes, Frames(kStereo, 30));
    plain("pair ending on the block's last byte", bytes, cbr(8188 - kFrameBytes, bytes.size()));
  }
  {
    Bytes bytes = Filled(8189 - kFrameBytes, 0);
    Append(bytes, Frames(kStereo, 30));
    plain("pair straddling the block edge", bytes, cbr(8189 + kFrameBytes, bytes.size()));
  }

  // Xing headers.
  const auto xing = [](DWORD seconds, bool bounded) {
    HostileInput row;
    row.firstFrameOffset = 0;
    row.mode = ReaderMode::Xing;
    row.durationSeconds = seconds;
    row.bounded = bounded;
    return row;
  };
  const DWORD maxFramesSeconds = WholeSeconds(4294967295.0, 1152, 44100);
  plain("Xing, every field 0", XingStream(kStereo, 40, 0xF, 0, 0, [](int) { return BYTE{0}; }, 0), xing(0, true));
  plain("Xing, every field at its maximum",
        XingStream(kStereo, 40, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, [](int) { return BYTE{0xFF}; }, 0xFFFFFFFF),
        xing(maxFramesSeconds, false));
  plain("Xing with no optional field", XingStream(kStereo, 40, 0, 0, 0, nullptr, 0),
        xing(WholeSeconds(40 * kFrameBytes / kFrameBytes, 1152, 44100), true));
  plain("Xing, TOC going backwards",
        XingStream(kStereo, 40, 0x7, 40, 40 * kFrameBytes, [](int i) { return static_cast<BYTE>(255 - i * 255 / 99); }, 0),
        xing(WholeSeconds(40, 1152, 44100), true));
  plain("Xing, TOC zigzag", XingStream(kStereo, 40, 0x7, 40, 40 * kFrameBytes, [](int i) { return static_cast<BYTE>(i % 2 ? 250 : 3); }, 0),
        xing(WholeSeconds(40, 1152, 44100), true));
  plain("Xing, frame count 2^32-1 only", XingStream(kStereo, 40, 0x1, 0xFFFFFFFF, 0, nullptr, 0),
        xing(maxFramesSeconds, false));
  plain("Xing, byte count 2^32-1 only", XingStream(kMono, 40, 0x2, 0, 0xFFFFFFFF, nullptr, 0),
        xing(WholeSeconds(0xFFFFFFFFu / kFrameBytes, 1152, 44100), false));

  // VBRI headers.
  const auto vbri = [](DWORD seconds, bool bounded) {
    HostileInput row;
    row.firstFrameOffset = 0;
    row.mode = ReaderMode::Vbri;
    row.durationSeconds = seconds;
    row.bounded = bounded;
    return row;
  };
  {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{});
    plain("VBRI, every field 0", bytes, cbr(0, bytes.size()));
  }
  {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFFFFFF});
    plain("VBRI, every field at its maximum", bytes, cbr(0, bytes.size()));
  }
  for (DWORD size = 1; size <= 4; ++size) {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{1000, 65535, 1, size, 1, 1});
    plain("VBRI, 65535 entries of " + std::to_string(size) + " bytes", bytes, cbr(0, bytes.size()));
  }
  {
    // The largest table of 1-byte entries that fits the first block: 62 + 8130 bytes.
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{40, 8129, 1, 1, 1, 2});
    plain("VBRI, table filling the block exactly", bytes, vbri(WholeSeconds(40, 1152, 44100), false));
  }
  plain("VBRI, scale 0", VbriStream(kStereo, 40, VbriFields{40, 39, 0, 2, 1, kFrameBytes}),
        vbri(WholeSeconds(40, 1152, 44100), true));
  plain("VBRI, scale 65535 on 4-byte entries of 2^32-1",
        VbriStream(kStereo, 40, VbriFields{40, 9, 65535, 4, 4, 0xFFFFFFFF}), vbri(WholeSeconds(40, 1152, 44100), false));
  plain("VBRI, frame count 2^32-1", VbriStream(kStereo, 40, VbriFields{0xFFFFFFFF, 39, 1, 2, 1, kFrameBytes}),
        vbri(maxFramesSeconds, false));
  plain("VBRI, 65535 frames per entry", VbriStream(kStereo, 40, VbriFields{40, 3, 1, 3, 65535, 4000}),
        vbri(WholeSeconds(40, 1152, 44100), false));
  plain("VBRI table covering half the file", VbriStream(kStereo, 200, VbriFields{100, 99, 1, 2, 1, kFrameBytes}),
        vbri(WholeSeconds(100, 1152, 44100), true));
  {
    Bytes bytes = VbriStream(kMono, 40, VbriFields{40, 39, 1, 2, 1, kFrameBytes});
    const char tag[4] = {'X', 'i', 'n', 'g'};
    for (int i = 0; i < 4; ++i) bytes[21 + i] = static_cast<std::uint8_t>(tag[i]);
    plain("VBRI and Xing in one frame", bytes, vbri(WholeSeconds(40, 1152, 44100), true));
  }
  plain("stream shorter than one second", Frames(kStereo, 3), cbr(0, 3 * kFrameBytes));

  // Names.
  {
    const fs::path path = file("a folder");
    fs::create_directories(path);
    HostileInput row;
    row.name = "a folder";
    row.opens = false;
    row.found = false;
    add(std::move(row), path);
  }
  for (std::size_t length : {std::size_t{MAX_PATH - 1}, std::size_t{MAX_PATH}}) {
    const fs::path path = NameOfLength(dir / ("len" + std::to_string(length)), length);
    WriteAll(path, stream);
    HostileInput row = cbr(0, stream.size());
    row.name = "name of " + std::to_string(length) + " characters";
    add(std::move(row), path);
  }
  {
    const fs::path path = dir / fs::path(u8"Grüße-音楽-🎵.mp3");
    WriteAll(path, stream);
    HostileInput row = cbr(0, stream.size());
    row.name = "non-ASCII name";
    add(std::move(row), path);
  }
  {
    HostileInput row;
    row.name = "name with a lone surrogate";
    row.path = Wide(dir / "x") + std::wstring(1, static_cast<wchar_t>(0xD800)) + L".mp3";
    row.opens = false;
    row.found = false;
    rows.push_back(std::move(row));
  }

  // PCM formats with fields at the ends of their ranges.
  const auto pcm = [](WAVEFORMATEX format, DWORD seconds) {
    HostileInput row;
    row.pcm = format;
    row.durationSeconds = seconds;
    row.bounded = true;
    return row;
  };
  plain("PCM, 0 bytes per second and alignment 0", Filled(5000, 0x80), pcm(Pcm(0, 0), 0));
  // A block of 65535 bytes is no power of two: the pin asks for the alignment that is (1) and for buffers
  // of whole blocks, so even this format connects and streams.
  plain("PCM, every rate field at its maximum", Filled(5000, 0x80), pcm(Pcm(0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF), 0));
  plain("PCM, empty file", {}, pcm(Pcm(176400, 4), 0));
  plain("PCM, alignment larger than the file", Filled(5000, 0x80), pcm(Pcm(176400, 0x8000, 8), 0));
  return rows;
}

}  // namespace quorvel::test
