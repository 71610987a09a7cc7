// The tag parsers: each ID3v2 version with each text encoding, unsynchronisation, the extended headers,
// ID3v1, APEv2, which tag wins, and damaged tags that must neither fault nor read past their bytes.
#include "mpeg/media_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::mpeg {
namespace {

using Bytes = std::vector<BYTE>;

// Bytes pass through unchanged, so a string of UTF-8 escapes works too. A literal stops at its
// first zero, which is why callers add terminators as separate {0} parts.
Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Writes the highest of the `width` bytes first: 6 in four bytes is 00 00 00 06. Bits above the
// width are dropped, and a width over 4 would shift a DWORD too far.
Bytes BigEndian(DWORD value, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  return out;
}

// Seven bits go in each byte, so the top bit stays clear: 300 is 2 * 128 + 44 and becomes 00 00 02
// 2C. Values of 2^28 or more lose their upper bits.
Bytes SyncSafe(DWORD value) {
  return {static_cast<BYTE>((value >> 21) & 0x7F), static_cast<BYTE>((value >> 14) & 0x7F),
          static_cast<BYTE>((value >> 7) & 0x7F), static_cast<BYTE>(value & 0x7F)};
}

// A frame as its version writes it: 3-byte names and sizes in 2.2, a 4-byte size in 2.3, a seven-bit
// size in 2.4, then two flag bytes.
Bytes Id3Frame(int major, const std::string& id, const Bytes& data, WORD flags = 0) {
  // A 2.2 frame has no flag bytes, so `flags` is dropped here.
  if (major == 2) return Cat({Ascii(id), BigEndian(static_cast<DWORD>(data.size()), 3), data});
  // The two size forms agree below 128 and part from there on: 300 is 00 00 02 2C in 2.4 but 00 00
  // 01 2C in 2.3.
  const Bytes size = major == 4 ? SyncSafe(static_cast<DWORD>(data.size())) : BigEndian(static_cast<DWORD>(data.size()), 4);
  return Cat({Ascii(id), size, BigEndian(flags, 2), data});
}

// The size is seven-bit in each version and counts the body alone, without the ten header bytes.
Bytes Id3Tag(int major, BYTE flags, const Bytes& body) {
  return Cat({Ascii("ID3"), {static_cast<BYTE>(major), 0, flags}, SyncSafe(static_cast<DWORD>(body.size())), body});
}

// Writes no byte-order mark; a case that needs one puts it in front. A character beyond the basic
// plane is already two units in `text`, so it takes four bytes.
Bytes Utf16(const std::u16string& text, bool bBigEndian) {
  Bytes out;
  for (char16_t c : text) {
    const BYTE hi = static_cast<BYTE>(c >> 8), lo = static_cast<BYTE>(c);
    const Bytes pair = bBigEndian ? Bytes{hi, lo} : Bytes{lo, hi};
    out.insert(out.end(), pair.begin(), pair.end());
  }
  return out;
}

// An ASSERT can't be used in a function that returns a value, so a refused tag is recorded as a
// failure and whatever was filled in is still returned for comparison.
MediaTags ParsedId3v2(const Bytes& tag) {
  MediaTags tags;
  EXPECT_TRUE(ParseId3v2(tag.data(), tag.size(), &tags));
  return tags;
}

// "Café" and a character beyond the basic plane, as the tests expect them back in WCHARs.
const std::wstring kCafe = L"Caf\u00E9";
const std::u16string kClef = u"\U0001D11E clef";
std::wstring ClefWide() {
  std::wstring out;
  // A two-byte WCHAR needs the surrogate pair: 0x1D11E - 0x10000 = 0xD11E, whose upper ten bits
  // give D834 and lower ten DD1E. A four-byte one holds the character whole.
  if constexpr (sizeof(WCHAR) == 2) {
    out = {static_cast<WCHAR>(0xD834), static_cast<WCHAR>(0xDD1E)};
  } else {
    out = {static_cast<WCHAR>(0x1D11E)};
  }
  return out + L" clef";
}

TEST(MediaTags, Id3v2VersionsAndEncodings) {
  struct Case {
    const char* what;
    Bytes tag;
    std::wstring title;
  };
  const Bytes latin1 = {0, 'C', 'a', 'f', 0xE9};
  // The first data byte picks the encoding: 0 Latin-1, 1 UTF-16 with a mark, 2 UTF-16BE, 3 UTF-8.
  // In the malformed case C3 lacks its continuation and costs one U+FFFD while 'b' survives; E0 80
  // 80 is overlong and costs three, and FF one more.
  const Case cases[] = {
      {"2.2, Latin-1", Id3Tag(2, 0, Id3Frame(2, "TT2", latin1)), kCafe},
      {"2.3, Latin-1", Id3Tag(3, 0, Id3Frame(3, "TIT2", latin1)), kCafe},
      {"2.3, UTF-16 with a little-endian mark", Id3Tag(3, 0, Id3Frame(3, "TIT2", Cat({{1, 0xFF, 0xFE}, Utf16(kClef, false)}))),
       ClefWide()},
      {"2.3, UTF-16 with a big-endian mark", Id3Tag(3, 0, Id3Frame(3, "TIT2", Cat({{1, 0xFE, 0xFF}, Utf16(kClef, true)}))),
       ClefWide()},
      {"2.3, UTF-16 without its mark: little-endian", Id3Tag(3, 0, Id3Frame(3, "TIT2", Cat({{1}, Utf16(u"Caf\u00E9", false)}))),
       kCafe},
      {"2.4, UTF-16BE without a mark", Id3Tag(4, 0, Id3Frame(4, "TIT2", Cat({{2}, Utf16(kClef, true)}))), ClefWide()},
      {"2.4, UTF-8", Id3Tag(4, 0, Id3Frame(4, "TIT2", {3, 'C', 'a', 'f', 0xC3, 0xA9})), kCafe},
      {"2.4, the first of several values", Id3Tag(4, 0, Id3Frame(4, "TIT2", {3, 'O', 'n', 'e', 0, 'T', 'w', 'o'})), L"One"},
      {"2.3, a terminator and padding after the value",
       Id3Tag(3, 0, Cat({Id3Frame(3, "TIT2", {0, 'A', 'b', 0}), Bytes(64, 0)})), L"Ab"},
      {"UTF-8 that is not well formed: U+FFFD per bad byte",
       Id3Tag(4, 0, Id3Frame(4, "TIT2", {3, 'a', 0xC3, 'b', 0xE0, 0x80, 0x80, 0xFF})), L"a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a lone surrogate: U+FFFD", Id3Tag(3, 0, Id3Frame(3, "TIT2", Cat({{1, 0xFF, 0xFE}, Utf16(u"x", false), {0x00, 0xD8}}))),
       L"x\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsedId3v2(c.tag).title, c.title);
  }
}

TEST(MediaTags, Id3v2FieldsAndComments) {
  // In the second COMM the empty description is a mark plus a two-byte terminator, and the text
  // after it carries a mark of its own. The picture frame has to be passed over without touching
  // any field.
  const Bytes body = Cat({
      Id3Frame(3, "TPE2", {0, 'B', 'a', 'n', 'd'}),
      Id3Frame(3, "TALB", {0, 'A', 'l', 'b'}),
      Id3Frame(3, "TCOP", {0, '(', 'c', ')'}),
      // An encoder's note with a description comes first; the plain comment wins over it.
      Id3Frame(3, "COMM", Cat({{0}, Ascii("eng"), Ascii("iTunNORM"), {0}, Ascii("0000")})),
      Id3Frame(3, "COMM", Cat({{1}, Ascii("eng"), {0xFF, 0xFE, 0, 0}, {0xFF, 0xFE}, Utf16(u"Hi", false)})),
      Id3Frame(3, "APIC", Bytes(300, 0xFF)),
  });
  const MediaTags tags = ParsedId3v2(Id3Tag(3, 0, body));
  EXPECT_EQ(tags.title, L"");
  EXPECT_EQ(tags.artist, L"Band") << "the album artist stands in for a missing artist";
  EXPECT_EQ(tags.album, L"Alb");
  EXPECT_EQ(tags.copyright, L"(c)");
  EXPECT_EQ(tags.comment, L"Hi");

  // Without a plain comment the described one is taken.
  const MediaTags described =
      ParsedId3v2(Id3Tag(4, 0, Id3Frame(4, "COMM", Cat({{3}, Ascii("eng"), Ascii("note"), {0}, Ascii("text")}))));
  EXPECT_EQ(described.comment, L"text");
  // A user text frame described "comment" stands in for a missing comment frame, as muxers write it.
  const MediaTags user = ParsedId3v2(Id3Tag(3, 0, Cat({Id3Frame(3, "TXXX", Cat({{0}, Ascii("other"), {0}, Ascii("no")})),
                                                      Id3Frame(3, "TXXX", Cat({{0}, Ascii("Comment"), {0}, Ascii("yes")}))})));
  // The frame says "Comment" with a capital, so the description is matched regardless of case, and
  // the "other" frame ahead of it must not be taken.
  EXPECT_EQ(user.comment, L"yes");
}

TEST(MediaTags, Id3v2UnsynchronisationAndExtendedHeaders) {
  // 0xFF in Latin-1 is "ÿ"; unsynchronisation writes it as FF 00.
  const Bytes title = {0, 'y', 0xFF, 'y'};
  // The four title bytes become five, with a zero after the FF.
  Bytes unsynced = {0, 'y', 0xFF, 0x00, 'y'};
  {
    SCOPED_TRACE("2.3: the whole body, frame sizes counted before unsynchronisation");
    // The frame's size field stays 4 while the stored body grows from 14 to 15 bytes, so the zeros
    // have to be removed before frame sizes can be followed.
    Bytes frame = Id3Frame(3, "TIT2", title);
    Bytes body;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      body.push_back(frame[i]);
      if (frame[i] == 0xFF) body.push_back(0);
    }
    EXPECT_EQ(ParsedId3v2(Id3Tag(3, 0x80, body)).title, L"y\u00FFy");
  }
  {
    SCOPED_TRACE("2.4: per frame, with a data length indicator");
    // Flag 0x0002 marks the frame as unsynchronised and 0x0001 announces the four-byte length in
    // front. That length is 4, the size once restored, while the frame's own size counts all 9
    // stored bytes.
    const Bytes data = Cat({SyncSafe(static_cast<DWORD>(title.size())), unsynced});
    EXPECT_EQ(ParsedId3v2(Id3Tag(4, 0, Id3Frame(4, "TIT2", data, 0x0003))).title, L"y\u00FFy");
    EXPECT_EQ(ParsedId3v2(Id3Tag(4, 0x80, Id3Frame(4, "TIT2", unsynced))).title, L"y\u00FFy") << "the tag's flag";
  }
  {
    SCOPED_TRACE("extended headers: 2.3 counts the bytes after its size, 2.4 itself");
    const Bytes frame = Id3Frame(3, "TIT2", {0, 'x'});
    // Size 6 leaves out its own four bytes, so the frame starts 10 bytes into the body. In the 2.4
    // case below, 6 includes them and the frame starts at 6; mixing up the rules would miss the
    // frame.
    EXPECT_EQ(ParsedId3v2(Id3Tag(3, 0x40, Cat({BigEndian(6, 4), Bytes(6, 0), frame}))).title, L"x");
    const Bytes frame4 = Id3Frame(4, "TIT2", {0, 'x'});
    EXPECT_EQ(ParsedId3v2(Id3Tag(4, 0x40, Cat({SyncSafe(6), {1, 0}, frame4}))).title, L"x");
  }
  {
    SCOPED_TRACE("compressed or encrypted frames are passed over");
    // Flag 0x0080 marks a compressed 2.3 frame. The album after it shows that the walk goes on
    // past a skipped frame.
    const Bytes body = Cat({Id3Frame(3, "TIT2", {0, 'z'}, 0x0080), Id3Frame(3, "TALB", {0, 'a'})});
    const MediaTags tags = ParsedId3v2(Id3Tag(3, 0, body));
    EXPECT_EQ(tags.title, L"");
    EXPECT_EQ(tags.album, L"a");
  }
}

TEST(MediaTags, DamagedId3v2ReadsOnlyWhatFits) {
  // An intact title placed before or after the damage shows what must still be read.
  const Bytes good = Id3Frame(3, "TIT2", {0, 'o', 'k'});
  struct Case {
    const char* what;
    Bytes tag;
    std::wstring title;
  };
  Bytes oversized = Id3Frame(3, "TALB", {0, 'a'});
  // Bytes 4 to 7 hold the size, so this sets its lowest byte.
  oversized[7] = 0x7F;  // claims 127 bytes where 2 follow
  // The album frame claims 4 data bytes and keeps 2, while the tag header still states the full
  // size.
  Bytes cut = Id3Tag(3, 0, Cat({good, Id3Frame(3, "TALB", {0, 'a', 'b', 'c'})}));
  cut.resize(cut.size() - 2);  // the tag claims more than the bytes hold
  // Where `good` comes second, the bad frame must neither end the walk nor claim the title. The
  // short comment has 2 bytes where encoding and language alone need 4.
  const Case cases[] = {
      {"a frame larger than the tag ends the frames", Id3Tag(3, 0, Cat({good, oversized})), L"ok"},
      {"a tag cut short", cut, L"ok"},
      {"an empty text frame", Id3Tag(3, 0, Cat({Id3Frame(3, "TIT2", {}), good})), L"ok"},
      {"an unknown encoding", Id3Tag(3, 0, Id3Frame(3, "TIT2", {9, 'x'})), L""},
      {"a comment without its language", Id3Tag(3, 0, Cat({Id3Frame(3, "COMM", {0, 'e'}), good})), L"ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsedId3v2(c.tag).title, c.title);
  }
  // A value is held to the longest kept.
  const Bytes longText = Cat({{0}, Bytes(kMaxTagChars + 100, 'x')});
  EXPECT_EQ(ParsedId3v2(Id3Tag(3, 0, Id3Frame(3, "TIT2", longText))).title.size(), kMaxTagChars);

  MediaTags tags;
  // In turn: a header cut after its name, major version 5, a size byte with its top bit set, and
  // 2.2 with flag 0x40, which means compression there and an extended header in later versions.
  const Bytes notTags[] = {Ascii("ID3"), Cat({Ascii("ID3"), {5, 0, 0, 0, 0, 0, 0}}),
                           Cat({Ascii("ID3"), {3, 0, 0, 0x80, 0, 0, 0}}), Cat({Ascii("ID3"), {2, 0, 0x40, 0, 0, 0, 0}})};
  for (const Bytes& bytes : notTags) EXPECT_FALSE(ParseId3v2(bytes.data(), bytes.size(), &tags));
  // All four refusals share one `tags`, so this also shows that a refused tag writes nothing.
  EXPECT_TRUE(tags.Empty());
}

// The fields add up to the fixed 128 bytes: 3 + 3 * 30 + 4 + 30 + 1.
Bytes Id3v1(const std::string& title, const std::string& artist, const std::string& album, const Bytes& comment) {
  Bytes tag = Ascii("TAG");
  const auto field = [&](const Bytes& value, std::size_t width) {
    Bytes padded = value;
    // Pads a short value with zeros and cuts a long one, so later fields keep their offsets.
    padded.resize(width, 0);
    tag.insert(tag.end(), padded.begin(), padded.end());
  };
  field(Ascii(title), 30);
  field(Ascii(artist), 30);
  field(Ascii(album), 30);
  field(Ascii("2027"), 4);
  field(comment, 30);
  tag.push_back(12);  // genre
  return tag;
}

Bytes LittleEndian(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

// The size counts the value only, not the key or the zero that ends it.
Bytes ApeItem(const std::string& key, const Bytes& value, DWORD flags = 0) {
  return Cat({LittleEndian(static_cast<DWORD>(value.size())), LittleEndian(flags), Ascii(key), {0}, value});
}

// The size field covers the items and this 32-byte footer, hence the addition; ApeItemsBytes is
// expected to give back the items alone.
Bytes ApeFooter(std::size_t cbItems, DWORD flags = 0) {
  return Cat({Ascii("APETAGEX"), LittleEndian(2000), LittleEndian(static_cast<DWORD>(cbItems + 32)), LittleEndian(3),
              LittleEndian(flags), Bytes(8, 0)});
}

TEST(MediaTags, Id3v1AndApe) {
  MediaTags v1;
  Bytes comment = Ascii("a comment");
  comment.resize(30, 0);
  // A zero at 28 followed by a nonzero byte at 29 is what marks version 1.1; the comment must end
  // before both.
  comment[29] = 7;  // version 1.1: the track number
  const Bytes tag = Id3v1("Title   ", "Artist", "Album", comment);
  ASSERT_TRUE(ParseId3v1(tag.data(), tag.size(), &v1));
  EXPECT_EQ(v1.title, L"Title") << "the spaces that pad a field are not part of it";
  EXPECT_EQ(v1.artist, L"Artist");
  EXPECT_EQ(v1.album, L"Album");
  EXPECT_EQ(v1.comment, L"a comment");
  EXPECT_FALSE(ParseId3v1(tag.data(), 127, &v1));

  // The picture comes first with flag 2, binary, so its 5000 bytes must be stepped over to reach
  // the text. "TITLE" and "Artist" differ in case style, and the zero in "Artist" separates two
  // values, of which the first is kept.
  const Bytes items = Cat({ApeItem("Cover Art (Front)", Bytes(5000, 0xFF), 2), ApeItem("TITLE", Ascii("T\xC3\xA9")),
                           ApeItem("Artist", Cat({Ascii("One"), {0}, Ascii("Two")})), ApeItem("Copyright", Ascii("(p)"))});
  const Bytes footer = ApeFooter(items.size());
  std::size_t cbItems = 0;
  ASSERT_TRUE(ApeItemsBytes(footer.data(), footer.size(), &cbItems));
  EXPECT_EQ(cbItems, items.size());
  // The same 32 bytes except for the flags: bit 31 says the tag has a header and bit 29 that this
  // block is it.
  const Bytes header = ApeFooter(items.size(), 0xA0000000u);
  EXPECT_FALSE(ApeItemsBytes(header.data(), header.size(), &cbItems)) << "a header is not a footer";
  MediaTags ape;
  ASSERT_TRUE(ParseApeItems(items.data(), items.size(), &ape));
  EXPECT_EQ(ape.title, L"T\u00E9");
  EXPECT_EQ(ape.artist, L"One");
  EXPECT_EQ(ape.copyright, L"(p)");

  // An item that claims more than is left ends the items; what came before stays.
  MediaTags cut;
  ASSERT_TRUE(ParseApeItems(items.data(), items.size() - 1, &cut));
  EXPECT_EQ(cut.title, L"T\u00E9");
  EXPECT_EQ(cut.copyright, L"");

  // Precedence, as a reader of the file combines them: ID3v2, then APEv2, then ID3v1.
  MediaTags all = ParsedId3v2(Id3Tag(3, 0, Id3Frame(3, "TALB", {0, 'V', '2'})));
  // FillFrom leaves fields that already hold text, so the call order is the precedence. With the
  // two calls swapped, the title would be ID3v1's "Title".
  all.FillFrom(ape);
  all.FillFrom(v1);
  EXPECT_EQ(all.album, L"V2");
  EXPECT_EQ(all.title, L"T\u00E9");
  EXPECT_EQ(all.comment, L"a comment");
}

}  // namespace
}  // namespace quorvel::mpeg
