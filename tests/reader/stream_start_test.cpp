#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "reader/mpeg_audio_reader.h"
#include "support/mpeg_bytes.h"
#include "support/temp_file.h"

namespace {

using namespace quorvel::test::craft;
using quorvel::test::TempFile;

// 144 * 128000 / 44100, rounded down, gives 417 with the padding bit clear. Many expected offsets
// below spell that length out as a number.
constexpr DWORD kCbr128 = 0xFFFB9064;   // MPEG-1 Layer III, 417 bytes
constexpr DWORD kMono64 = 0xFFF380C0;   // MPEG-2 Layer III, 208 bytes
constexpr DWORD kLayer1 = 0xFFFF1000;   // MPEG-1 Layer I, 32 bytes
constexpr DWORD kFree = 0xFFFB0000;     // free format: never valid
// The cases at a block's edge are laid out from this size, so it has to match the block in which
// the reader searches.
constexpr std::size_t kBlock = 8192;

// The default filler holds no 0xFF, so it cannot begin a sync word by accident. Cases that want
// false syncs pass 0xFF themselves.
Bytes Junk(std::size_t size, BYTE value = 0x20) { return Bytes(size, value); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Append(out, part);
  return out;
}

// The caller picks the position from the header: the tag follows the 4 header bytes and the side
// information, so 4 + 32 = 36 for MPEG-1 stereo and 4 + 9 = 13 for MPEG-2 mono. The copy has no
// bounds check; at + 4 must stay within the frame.
Bytes WithTag(DWORD header, const char* tag, std::size_t at) {
  Bytes frame = Frame(header);
  std::memcpy(&frame[at], tag, 4);
  return frame;
}

// A first frame carrying a VBRI header with a two-entry table.
Bytes VbriFrame(DWORD header) {
  Bytes frame = Frame(header);
  // 100 frames, n = 1 (two entries), scale 1, 2-byte entries, 50 frames per entry.
  PutVbri(frame, {0, 0, 0, 0, 100, 1, 1, 2, 50});
  // The two entries sit at 62 and 64, directly behind the 26 bytes of table header that start at
  // 36.
  Put(frame, 62, 0x5100, 2);
  Put(frame, 64, 0x5100, 2);
  return frame;
}

// The offset is compared only when a frame is found. Header and mode are compared either way, so a
// row for a failed search has to give 0 and Cbr.
struct SearchCase {
  const char* what;
  Bytes file;
  bool found;
  DWORD offset;
  DWORD header;
  ReaderMode mode;
};

std::vector<SearchCase> SearchCases() {
  // The frame that straddles: begins 417 bytes before the second header, which takes the block's last
  // two bytes and the next block's first two.
  const std::size_t straddle = kBlock - 2 - 417;
  std::vector<SearchCase> cases = {
      {"frames from the first byte", Frames(kCbr128, 3), true, 0, kCbr128, ReaderMode::Cbr},
      {"tag size 00 00 02 01", Cat({Id3(0, 0, 2, 1, 257), Frames(kCbr128, 3)}), true, 267, kCbr128, ReaderMode::Cbr},
      {"tag size byte with its top bit set is used whole",
       Cat({Id3(0, 0, 0, 0x80, 128), Frames(kCbr128, 3)}), true, 138, kCbr128, ReaderMode::Cbr},
      {"tag larger than the file: its own bytes are scanned",
       Cat({Id3(0x7F, 0x7F, 0x7F, 0x7F, 20), Frames(kMono64, 2), Junk(300)}), true, 30, kMono64, ReaderMode::Cbr},
      {"frames hidden inside a tag are skipped",
       [] {
         Bytes tag = Id3(0, 0, 0x07, 0x10, 912);  // 7 * 128 + 16 + 10 = 922 bytes
         const Bytes hidden = Frames(kMono64, 2);
         std::copy(hidden.begin(), hidden.end(), tag.begin() + 100);
         return Cat({tag, Junk(7), Frames(kCbr128, 2)});
       }(),
       true, 922 + 7, kCbr128, ReaderMode::Cbr},
      {"tags that follow one another are all skipped, a false pair in the second's picture too",
       [] {
         // The second tag holds cover art: a PNG signature and, inside the picture, a pair of valid headers.
         Bytes art = Cat({Id3Of(922), Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Junk(904)});
         const Bytes hidden = Frames(kMono64, 2);
         std::copy(hidden.begin(), hidden.end(), art.begin() + 200);
         return Cat({Id3Of(300), Junk(290), art, Frames(kCbr128, 3)});
       }(),
       true, 300 + 922, kCbr128, ReaderMode::Cbr},
      {"three tags in a row", Cat({Id3Of(20), Junk(10), Id3Of(10), Id3Of(40), Junk(30), Frames(kMono64, 2)}), true, 70,
       kMono64, ReaderMode::Cbr},
      {"a tag with junk before the next one: only the first is a tag",
       Cat({Id3Of(20), Junk(10), Junk(1), Id3Of(10), Frames(kMono64, 2)}), true, 31, kMono64, ReaderMode::Cbr},
      {"a second tag larger than the file: the search starts where the first ended",
       Cat({Id3Of(100), Junk(90), Id3(0x7F, 0x7F, 0x7F, 0x7F), Frames(kMono64, 2), Junk(300)}), true, 110, kMono64,
       ReaderMode::Cbr},
      {"a lone header is passed over",
       Cat({Junk(5), Frame(kCbr128), Junk(50), Frames(kMono64, 2)}), true, 5 + 417 + 50, kMono64, ReaderMode::Cbr},
      {"a pair inside a lone header's frame is found: the search goes on at the next byte",
       [] {
         Bytes lone = Cat({Frame(kCbr128), Junk(10)});
         const Bytes pair = Frames(kMono64, 2);
         std::copy(pair.begin(), pair.end(), lone.begin() + 10);
         return lone;
       }(),
       true, 10, kMono64, ReaderMode::Cbr},
      {"a partner cut off by the file's end is not taken",
       Cat({Junk(5), Frame(kCbr128), Bytes{0xFF, 0xFB, 0x90}}), false, 0, 0, ReaderMode::Cbr},
      {"the partner need not agree", Cat({Junk(1), Frame(kCbr128), Frame(kLayer1), Junk(4)}), true, 1, kCbr128,
       ReaderMode::Cbr},
      {"Layer I frames", Cat({Junk(33), Frames(kLayer1, 4)}), true, 33, kLayer1, ReaderMode::Cbr},
      {"a partner in the block's last bytes is passed over",
       Cat({Junk(straddle), Frames(kCbr128, 4)}), true, static_cast<DWORD>(straddle + 2 * 417), kCbr128,
       ReaderMode::Cbr},
      {"a partner wholly in the next block is passed over",
       Cat({Junk(kBlock - 417 + 10), Frames(kCbr128, 4)}), true, static_cast<DWORD>(kBlock + 10), kCbr128,
       ReaderMode::Cbr},
      {"a partner in the block's last four bytes is taken",
       Cat({Junk(kBlock - 417 - 4), Frames(kCbr128, 3)}), true, static_cast<DWORD>(kBlock - 417 - 4), kCbr128,
       ReaderMode::Cbr},
      {"Xing in the first frame", Cat({Junk(700), WithTag(kCbr128, "Xing", 36), Frames(kCbr128, 2)}), true, 700,
       kCbr128, ReaderMode::Xing},
      {"Info is not Xing", Cat({WithTag(kCbr128, "Info", 36), Frames(kCbr128, 2)}), true, 0, kCbr128, ReaderMode::Cbr},
      {"Xing of a mono MPEG-2 frame", Cat({WithTag(kMono64, "Xing", 13), Frames(kMono64, 2)}), true, 0, kMono64,
       ReaderMode::Xing},
      {"Xing in a later frame is never looked for", Cat({Frame(kCbr128), WithTag(kCbr128, "Xing", 36), Frame(kCbr128)}),
       true, 0, kCbr128, ReaderMode::Cbr},
      {"VBRI in the first frame", Cat({Junk(9), VbriFrame(kCbr128), Frames(kCbr128, 2)}), true, 9, kCbr128,
       ReaderMode::Vbri},
      {"both tables: VBRI wins",
       [] {
         // MPEG-1 single channel: Xing at 21, VBRI at 36.
         Bytes mono = VbriFrame(0xFFFB90C0);
         std::memcpy(&mono[21], "Xing", 4);
         return Cat({mono, Frames(kCbr128, 2)});
       }(),
       true, 0, 0xFFFB90C0, ReaderMode::Vbri},
      {"empty file", Bytes{}, false, 0, 0, ReaderMode::Cbr},
      {"only a tag", Id3(0, 0, 0, 100, 100), false, 0, 0, ReaderMode::Cbr},
      {"a tag claiming one byte more than the file is ignored", Id3(0, 0, 3, 0x51, 464), false, 0, 0,
       ReaderMode::Cbr},
      {"free-format frames only", Frames(kFree, 20), false, 0, 0, ReaderMode::Cbr},
      {"sync bytes only", Junk(3 * kBlock + 5, 0xFF), false, 0, 0, ReaderMode::Cbr},
      {"one sync byte before the stream", Cat({Junk(1, 0xFF), Frames(kCbr128, 3)}), true, 1, kCbr128,
       ReaderMode::Cbr},
      {"two sync bytes before the stream", Cat({Junk(2, 0xFF), Frames(kCbr128, 3)}), true, 2, kCbr128,
       ReaderMode::Cbr},
      {"sync bytes up to the block's last three: the frame there is never examined, the next one is found",
       Cat({Junk(kBlock - 3, 0xFF), Frames(kCbr128, 3)}), true, static_cast<DWORD>(kBlock - 3 + 417), kCbr128,
       ReaderMode::Cbr},
      {"sync bytes across the block's end", Cat({Junk(kBlock + 1, 0xFF), Frames(kCbr128, 3)}), true,
       static_cast<DWORD>(kBlock + 1), kCbr128, ReaderMode::Cbr},
      {"sync bytes, then a header with a bad bitrate and the stream",
       Cat({Junk(9, 0xFF), Bytes{0xF0, 0x90, 0x64}, Frames(kLayer1, 3)}), true, 12, kLayer1, ReaderMode::Cbr},
      {"three bytes", Bytes{0xFF, 0xFB, 0x90}, false, 0, 0, ReaderMode::Cbr},
  };
  return cases;
}

TEST(StreamStart, FindsTheFirstConfirmedFrame) {
  for (const SearchCase& c : SearchCases()) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    CMpegAudioReader reader;
    // A failed ASSERT ends the whole test, so the rows after it are not tried; the trace names the
    // row that stopped it.
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_EQ(reader.FindFirstFrame(), c.found);
    EXPECT_EQ(reader.GetFrameHeader(), c.header);
    EXPECT_EQ(reader.GetMode(), c.mode);
    if (c.found) {
      EXPECT_EQ(reader.GetFirstFrameOffset(), c.offset);
      // A move by zero only reports the position. It must be the frame's start, although the
      // search has read at least a block's worth or the whole file by then.
      EXPECT_EQ(reader.Seek(0, FILE_CURRENT), c.offset);
      EXPECT_EQ(reader.IsEndOfFile(), 0);
    } else {
      // Without a match the search runs through the file, so the position equals the file's size.
      EXPECT_EQ(reader.Seek(0, FILE_CURRENT), c.file.size());
      EXPECT_EQ(reader.IsEndOfFile(), 1);
    }
    // The search reads nothing more once the stream is found: a second search arrives at the same place.
    reader.Close();
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    EXPECT_EQ(reader.FindFirstFrame(), c.found);
    if (c.found) EXPECT_EQ(reader.GetFirstFrameOffset(), c.offset);
    reader.Close();
  }
}

TEST(StreamStart, TagSizeUsesEveryBitOfItsBytes) {
  struct Case {
    BYTE b6, b7, b8, b9;
    DWORD size;
  };
  // Every byte counts in full, top bit included: 0x80 in the last place gives 128 + 10 = 138,
  // where a seven-bit reading would give 10. The largest sum still fits a DWORD.
  const Case cases[] = {{0, 0, 2, 1, 267},          {0, 0, 0, 0x80, 138},          {0, 0, 0, 0, 10},
                        {0x7F, 0x7F, 0x7F, 0x7F, 0x0FFFFFFF + 10},
                        {0xFF, 0xFF, 0xFF, 0xFF, ((255u * 128 + 255) * 128 + 255) * 128 + 255 + 10}};
  for (const Case& c : cases) {
    // Only the ten header bytes are passed, yet the full size comes back: it is computed from the
    // header alone and says nothing about how many bytes exist.
    const Bytes tag = Id3(c.b6, c.b7, c.b8, c.b9, 0);
    EXPECT_EQ(CMpegAudioReader::GetId3TagSize(tag.data(), tag.size()), c.size);
    // Fewer bytes than the tag header holds have no size to read.
    EXPECT_EQ(CMpegAudioReader::GetId3TagSize(tag.data(), 9), 0u);
  }
}

TEST(StreamStart, EachSearchDescribesOnlyTheFileJustSearched) {
  TempFile xing(Cat({WithTag(kCbr128, "Xing", 36), Frames(kCbr128, 2)}));
  TempFile vbri(Cat({Junk(3), VbriFrame(kCbr128), Frames(kCbr128, 2)}));
  TempFile plain(Cat({Junk(11), Frames(kMono64, 3)}));
  TempFile none(Junk(1000));
  CMpegAudioReader reader;
  struct Step {
    const TempFile* file;
    bool found;
    ReaderMode mode;
    DWORD header, offset;
  };
  // The order matters. The failed search expects offset 3 because the vbri file came just before
  // it, while its header and mode are back to 0 and Cbr. Neighbouring steps differ in mode, so a
  // value left over from the previous file would show.
  const Step steps[] = {{&xing, true, ReaderMode::Xing, kCbr128, 0},  {&plain, true, ReaderMode::Cbr, kMono64, 11},
                        {&vbri, true, ReaderMode::Vbri, kCbr128, 3},  {&none, false, ReaderMode::Cbr, 0, 3},
                        {&xing, true, ReaderMode::Xing, kCbr128, 0}};
  for (const Step& s : steps) {
    ASSERT_TRUE(reader.Open(s.file->Wide().c_str()));
    EXPECT_EQ(reader.FindFirstFrame(), s.found);
    EXPECT_EQ(reader.GetMode(), s.mode);
    EXPECT_EQ(reader.GetFrameHeader(), s.header);
    // A failed search keeps the offset of the file before it.
    EXPECT_EQ(reader.GetFirstFrameOffset(), s.offset);
    reader.Close();
  }
}

TEST(StreamStart, TablesAreReadOnlyFromTheBlockAsFound) {
  // A first frame 838 bytes before the block's end: a VBRI table that fits there is read, one that would
  // reach past the block counts as absent, though the file holds the bytes.
  const std::size_t at = kBlock - 417 - 417 - 4;
  struct Case {
    WORD entries;  // n: the header holds n + 1 two-byte entries after its 62 bytes
    ReaderMode mode;
  };
  // 838 - 62 = 776 bytes leave room for 388 entries. n = 387 means 388 entries and ends exactly at
  // the block's end; n = 388 needs two bytes more and the table is dropped.
  const Case cases[] = {{(838 - 62) / 2 - 1, ReaderMode::Vbri}, {(838 - 62) / 2, ReaderMode::Cbr}};
  for (const Case& c : cases) {
    Bytes vbri = VbriFrame(kCbr128);
    // Only the big-endian entry count changes. The frame keeps its 417 bytes, so the additional
    // entries fall on the bytes of the frames behind it.
    vbri[54] = static_cast<BYTE>(c.entries >> 8), vbri[55] = static_cast<BYTE>(c.entries);
    TempFile file(Cat({Junk(at), vbri, Frames(kCbr128, 3)}));
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    ASSERT_TRUE(reader.FindFirstFrame());
    EXPECT_EQ(reader.GetFirstFrameOffset(), at);
    EXPECT_EQ(reader.GetMode(), c.mode) << c.entries;
    reader.Close();
  }

  // The same frame with only its first 50 bytes in the block: that pair straddles, and the next block
  // starts inside the table frame and finds the frame after it, which carries no table.
  TempFile late(Cat({Junk(kBlock - 50), VbriFrame(kCbr128), Frames(kCbr128, 2)}));
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(late.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  // The table frame starts at 8142 and its partner at 8559, beyond the block. The frame at 8559
  // has its own partner at 8976 in the same block and is taken instead.
  EXPECT_EQ(reader.GetFirstFrameOffset(), kBlock - 50 + 417);
  EXPECT_EQ(reader.GetMode(), ReaderMode::Cbr);
  reader.Close();
}

}  // namespace

namespace {

// Why a search found nothing, where it found it out. (The failing calls are in reader_fault_test.)
TEST(StreamStart, SaysWhyItFoundNothing) {
  const struct {
    const char* what;
    Bytes file;
    ULONGLONG qwByte;
  } cases[] = {
      {"empty file", Bytes{}, 0},
      {"junk over three blocks", Junk(3 * kBlock + 5), 3 * kBlock + 5},
      {"only tags", Cat({Id3Of(20), Junk(10), Id3Of(30), Junk(20)}), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    CMpegAudioReader reader;
    ASSERT_TRUE(reader.Open(file.Wide().c_str()));
    const StreamStartResult result = reader.FindStreamStart();
    EXPECT_EQ(result.eError, StreamStartError::NoFramePair);
    EXPECT_EQ(result.qwByte, c.qwByte);
    EXPECT_EQ(result.ToHresult(), E_FAIL);
    reader.Close();
  }
}

// The reopen of an unchanged file needs no search; a file whose first frame changed is not the stream found.
TEST(StreamStart, ConfirmsTheStreamOfAnUnchangedFile) {
  Bytes bytes = Cat({Junk(3 * kBlock), Frames(kCbr128, 5)});
  TempFile file(bytes);
  CMpegAudioReader reader;
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  reader.Close();
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  EXPECT_TRUE(reader.ConfirmStreamStart().Found());
  EXPECT_EQ(reader.Seek(0, FILE_CURRENT), 3 * kBlock);
  reader.Close();

  // The same file written over: a frame of another bit rate where the first frame was.
  Bytes other = bytes;
  Put(other, 3 * kBlock, 0xFFFBA064, 4);
  file.Write(other);
  ASSERT_TRUE(reader.Open(file.Wide().c_str()));
  const StreamStartResult changed = reader.ConfirmStreamStart();
  EXPECT_EQ(changed.eError, StreamStartError::FileChanged);
  EXPECT_EQ(changed.ToHresult(), HRESULT_FROM_WIN32(ERROR_FILE_INVALID));
  reader.Close();
}

}  // namespace
