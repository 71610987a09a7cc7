/*
 * Writes a set of malformed and extreme input files into a folder and records, for each, what a
 * reader is expected to make of it. MakeHostileInputs builds the bytes with the craft helpers,
 * takes an expectation from one of its small row builders, and hands both to a common step that
 * stores the paths and the size on disk. Expected times are computed here from the header words
 * and byte counts, not asked of the reader. The tests find rows by name, so a changed name must be
 * changed there as well. Rows hold paths, not contents, so the folder must outlive their use.
 */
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
// Both values follow from the header word: 144 * 128000 / 44100 cut down to 417 bytes a frame, and
// 128000 / 8 = 16000 bytes a second. kMono has the same bit rate and sample rate, so 417 holds for
// its frames too.
const DWORD kFrameBytes = static_cast<DWORD>(craft::FrameLength(kStereo));
const DWORD kBytesPerSecond = *mpeg::BitrateOf(kStereo) / 8;
constexpr std::uint64_t k2To28 = 1ull << 28;
constexpr std::uint64_t k2To31 = 1ull << 31;
constexpr std::uint64_t k2To32 = 1ull << 32;

}  // namespace

namespace craft {

// A sparse file of `size` bytes holding `bytes` at `at`; the rest reads as zeros and takes no disk.
void WriteSparse(const fs::path& path, std::uint64_t size, std::uint64_t at, const Bytes& bytes) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, hence the empty one created and closed just before.
  // Opening with in as well as out then keeps the new size; out alone would truncate the file
  // again.
  fs::resize_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace craft

namespace {

using namespace craft;

// Doubles keep the product exact where 32 bits would overflow: 4294967295 frames * 1152 samples /
// 44100 gives 112195064 s. For 40 frames the result is 1.04, cut to 1.
DWORD WholeSeconds(double frames, double samples, double rate) {
  return static_cast<DWORD>(std::floor(frames * samples / rate));
}

// Time counts from the first frame, not from the start of the file. The offset must not exceed the
// size, or the unsigned difference wraps. 40 frames are 16680 bytes, which at 16000 a second make
// 1 s.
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
  // The length counts the whole path, folder included, and must exceed the folder's by at least 6,
  // or the unsigned subtractions wrap. With a folder of 40 and a length of 1000, eight nested
  // folders of 101 with their separators bring used to 848, and the stem gets 1000 - 848 - 1 - 4 =
  // 147 letters.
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
    // Decodes UTF-8 by hand into one wide character per code point, with no surrogate pairs. The
    // lead byte gives the number of bytes that follow and the mask strips its length bits: for C3
    // BC, extra is 1, C3 & 1F = 3, and (3 << 6) | 3C = FC. A sequence cut off by the end of the
    // string is decoded from the bytes there are.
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
  // The file must be written before this runs, as its size is read back from disk. A folder is no
  // regular file and keeps the row's default size.
  auto add = [&](HostileInput row, const fs::path& path) {
    row.path = Wide(path);
    row.file = path;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) row.fileSize = fs::file_size(path);
    rows.push_back(std::move(row));
  };
  // The name serves as both row name and file name, so it can't hold a path separator.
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
    // The tag claims 16691 bytes in a file of 16690, so it is not to be believed, and the first
    // frame is expected right behind the 10-byte tag header. In the two cases above the claimed
    // tag fits and swallows the stream, so nothing is found.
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
    // Four size bytes of seven bits each give 2^28 - 1, and the 10-byte header makes 2^28 + 9.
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
    // The tag header goes in second because WriteSparse truncates the file when it creates it.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.close();
    HostileInput row = cbr(static_cast<DWORD>(tag), tag + stream.size());
    row.name = "tag of 2^28 + 10 bytes";
    add(std::move(row), path);
  }
  {
    // The low half of this size is 16000, which alone would give 1 s. The full size gives 268436
    // s, so a reader that drops the high half shows up in the duration.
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
    // The 48 kHz word has frames of 384 bytes, exactly 96 copies of 4 bytes, so a header's partner
    // falls on another copy. A 417-byte frame would end one byte into a copy and find no partner.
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
    // The first frame starts at 7772 and its partner header takes bytes 8189 to 8192, across the
    // edge of an 8192-byte block. Both frames are expected to be passed over, so the stream starts
    // at the third, 8189 + 417 = 8606. One byte earlier, in the case above, the partner ends at
    // 8191 and the first frame is found.
    Bytes bytes = Filled(8189 - kFrameBytes, 0);
    Append(bytes, Frames(kStereo, 30));
    plain("pair straddling the block edge", bytes, cbr(8189 + kFrameBytes, bytes.size()));
  }

  // A stream from offset 0 timed by the header in its first frame.
  const auto timedBy = [](ReaderMode mode) {
    return [mode](DWORD seconds, bool bounded) {
      HostileInput row;
      row.firstFrameOffset = 0;
      row.mode = mode;
      row.durationSeconds = seconds;
      row.bounded = bounded;
      return row;
    };
  };

  // Xing headers.
  const auto xing = timedBy(ReaderMode::Xing);
  const DWORD maxFramesSeconds = WholeSeconds(4294967295.0, 1152, 44100);
  plain("Xing, every field 0", XingStream(kStereo, 40, 0xF, 0, 0, [](int) { return BYTE{0}; }, 0), xing(0, true));
  plain("Xing, every field at its maximum",
        XingStream(kStereo, 40, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, [](int) { return BYTE{0xFF}; }, 0xFFFFFFFF),
        xing(maxFramesSeconds, false));
  // With no frame count in the header the count has to come from the size: 40 * 417 / 417 = 40
  // frames, or 1 s. A count that is present but 0, as in the first Xing case, is taken at its word
  // and gives 0 s.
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
  const auto vbri = timedBy(ReaderMode::Vbri);
  {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{});
    plain("VBRI, every field 0", bytes, cbr(0, bytes.size()));
  }
  {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFFFFFF});
    plain("VBRI, every field at its maximum", bytes, cbr(0, bytes.size()));
  }
  // Even at one byte each, 65535 entries can't fit the 8192-byte first block. The VBRI header is
  // then set aside with its count of 1000 frames, and the time comes from the constant bit rate.
  for (DWORD size = 1; size <= 4; ++size) {
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{1000, 65535, 1, size, 1, 1});
    plain("VBRI, 65535 entries of " + std::to_string(size) + " bytes", bytes, cbr(0, bytes.size()));
  }
  {
    // The largest table of 1-byte entries that fits the first block: 62 + 8130 bytes.
    const Bytes bytes = VbriStream(kStereo, 40, VbriFields{40, 8129, 1, 1, 1, 2});
    // The table holds one entry more than its count field says, 8129 + 1 = 8130, and 62 + 8130 =
    // 8192.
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
    // The mono header puts the Xing tag at 21 to 24, clear of the VBRI tag at 36, where a stereo
    // Xing tag would overwrite it. With both present, VBRI is expected to win.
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
  // MAX_PATH counts the closing null, so 259 characters is the longest name within it and 260 the
  // first beyond. All three lengths are expected to open.
  for (std::size_t length : {std::size_t{MAX_PATH - 1}, std::size_t{MAX_PATH}, std::size_t{1000}}) {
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
    // This row skips the add step: no file is created, and the wide path is put together by hand
    // because a lone surrogate has no valid UTF-8 form to decode it from.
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
  // Zero in both fields would be a divisor for time and for block rounding, so the row expects a
  // duration of 0 rather than a failure. The other PCM rows also come to 0 s, since 5000 bytes at
  // 176400 a second are less than one.
  plain("PCM, 0 bytes per second and alignment 0", Filled(5000, 0x80), pcm(Pcm(0, 0), 0));
  // A block of 65535 bytes is no power of two: the pin asks for the alignment that is (1) and for buffers
  // of whole blocks, so even this format connects and streams.
  plain("PCM, every rate field at its maximum", Filled(5000, 0x80), pcm(Pcm(0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF), 0));
  plain("PCM, empty file", {}, pcm(Pcm(176400, 4), 0));
  plain("PCM, alignment larger than the file", Filled(5000, 0x80), pcm(Pcm(176400, 0x8000, 8), 0));
  return rows;
}

}  // namespace quorvel::test
