#include "mpeg/media_tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpeg/byte_cursor.h"

namespace quorvel::mpeg {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Builds one value, a code point at a time, up to the longest value kept.
class TextBuilder {
 public:
  // False once the value is full or a U+0000 ended it.
  bool Append(char32_t cp) {
    if (m_bEnded) return false;
    if (cp == 0) {
      m_bEnded = true;
      return false;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    const std::size_t cchNeed = (sizeof(WCHAR) == 2 && cp > 0xFFFF) ? 2 : 1;
    if (m_text.size() + cchNeed > kMaxTagChars) {
      m_bEnded = true;
      return false;
    }
    if (cchNeed == 2) {
      const char32_t v = cp - 0x10000;
      m_text.push_back(static_cast<WCHAR>(0xD800 + (v >> 10)));
      m_text.push_back(static_cast<WCHAR>(0xDC00 + (v & 0x3FF)));
    } else {
      m_text.push_back(static_cast<WCHAR>(cp));
    }
    return true;
  }
  // The value without the spaces that fixed-width fields and some taggers pad it with.
  std::wstring Take() {
    while (!m_text.empty() && (m_text.back() == L' ' || m_text.back() == L'\t')) m_text.pop_back();
    return std::move(m_text);
  }

 private:
  std::wstring m_text;
  bool m_bEnded = false;
};

std::wstring DecodeLatin1(const BYTE* pb, std::size_t cb) {
  TextBuilder text;
  for (std::size_t i = 0; i < cb && text.Append(pb[i]); ++i) {
  }
  return text.Take();
}

// UTF-8; a byte that does not begin or continue a well-formed sequence (overlong forms and surrogates
// included) stands for U+FFFD, and decoding goes on with the next byte.
std::wstring DecodeUtf8(const BYTE* pb, std::size_t cb) {
  TextBuilder text;
  std::size_t i = 0;
  while (i < cb) {
    const BYTE lead = pb[i];
    std::size_t cbSeq = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      cbSeq = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cbSeq = 2;
      cp = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cbSeq = 3;
      cp = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cbSeq = 4;
      cp = lead & 0x07;
      least = 0x10000;
    }
    bool bValid = cbSeq != 0 && cbSeq <= cb - i;
    for (std::size_t k = 1; bValid && k < cbSeq; ++k) {
      if ((pb[i + k] & 0xC0) != 0x80) {
        bValid = false;
      } else {
        cp = (cp << 6) | (pb[i + k] & 0x3F);
      }
    }
    if (bValid && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) bValid = false;
    if (!text.Append(bValid ? cp : kReplacement)) break;
    i += bValid ? cbSeq : 1;
  }
  return text.Take();
}

// UTF-16 in the given byte order, or in the order a byte-order mark at the start names. Without a mark
// little-endian is taken: the writers that leave the mark out of a marked encoding are Windows programs.
std::wstring DecodeUtf16(const BYTE* pb, std::size_t cb, bool bBigEndian, bool bMarkDecides) {
  std::size_t i = 0;
  if (bMarkDecides && cb >= 2) {
    if (pb[0] == 0xFF && pb[1] == 0xFE) {
      bBigEndian = false;
      i = 2;
    } else if (pb[0] == 0xFE && pb[1] == 0xFF) {
      bBigEndian = true;
      i = 2;
    }
  }
  const auto unit = [&](std::size_t at) -> char32_t {
    return bBigEndian ? (pb[at] << 8) | pb[at + 1] : pb[at] | (pb[at + 1] << 8);
  };
  TextBuilder text;
  while (i + 1 < cb) {
    char32_t cp = unit(i);
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < cb) {
      const char32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (!text.Append(cp)) break;
  }
  return text.Take();
}

enum : BYTE { kLatin1 = 0, kUtf16Marked = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

bool IsWide(BYTE encoding) { return encoding == kUtf16Marked || encoding == kUtf16BigEndian; }

// Where the string that starts at `from` ends (its terminator's first byte, or cb when it has none).
std::size_t StringEnd(const BYTE* pb, std::size_t cb, std::size_t from, BYTE encoding) {
  if (IsWide(encoding)) {
    for (std::size_t i = from; i + 1 < cb; i += 2) {
      if (pb[i] == 0 && pb[i + 1] == 0) return i;
    }
    return cb;
  }
  const void* p = from < cb ? std::memchr(pb + from, 0, cb - from) : nullptr;
  return p != nullptr ? static_cast<std::size_t>(static_cast<const BYTE*>(p) - pb) : cb;
}

std::size_t TerminatorBytes(BYTE encoding) { return IsWide(encoding) ? 2 : 1; }

std::wstring Decode(BYTE encoding, const BYTE* pb, std::size_t cb) {
  switch (encoding) {
    case kLatin1: return DecodeLatin1(pb, cb);
    case kUtf16Marked: return DecodeUtf16(pb, cb, false, true);
    case kUtf16BigEndian: return DecodeUtf16(pb, cb, true, false);
    case kUtf8: return DecodeUtf8(pb, cb);
    default: return {};
  }
}

// A text frame's first value: the encoding byte, then strings separated by terminators.
std::wstring TextFrameValue(const BYTE* pb, std::size_t cb) {
  if (cb < 1) return {};
  const BYTE encoding = pb[0];
  return Decode(encoding, pb + 1, StringEnd(pb, cb, 1, encoding) - 1);
}

// A comment frame: the encoding, a three-letter language, a short description and the text. The
// comment a player shows is the one without a description; others (an encoder's private notes)
// are taken only when there is no such comment.
void TakeComment(const BYTE* pb, std::size_t cb, std::wstring* pComment, bool* pbPlain) {
  if (cb < 4 || *pbPlain) return;
  const BYTE encoding = pb[0];
  if (encoding > kUtf8) return;
  const std::size_t descriptionEnd = StringEnd(pb, cb, 4, encoding);
  if (descriptionEnd >= cb) return;
  // A description of only a byte-order mark is as empty as none.
  const bool bPlain = Decode(encoding, pb + 4, descriptionEnd - 4).empty();
  if (!bPlain && !pComment->empty()) return;
  const std::size_t textStart = descriptionEnd + TerminatorBytes(encoding);
  std::wstring text = Decode(encoding, pb + textStart, StringEnd(pb, cb, textStart, encoding) - textStart);
  if (text.empty()) return;
  *pComment = std::move(text);
  *pbPlain = bPlain;
}

// A user text frame: the encoding, a description and the value. The one described "comment" is what
// some muxers write in place of a comment frame.
void TakeUserComment(const BYTE* pb, std::size_t cb, std::wstring* pComment) {
  if (cb < 1 || !pComment->empty()) return;
  const BYTE encoding = pb[0];
  const std::size_t descriptionEnd = StringEnd(pb, cb, 1, encoding);
  if (descriptionEnd >= cb) return;
  const std::wstring description = Decode(encoding, pb + 1, descriptionEnd - 1);
  if (description.size() != 7) return;
  for (std::size_t i = 0; i < 7; ++i) {
    const WCHAR c = description[i] >= L'A' && description[i] <= L'Z' ? description[i] - L'A' + L'a' : description[i];
    if (c != static_cast<WCHAR>("comment"[i])) return;
  }
  const std::size_t textStart = descriptionEnd + TerminatorBytes(encoding);
  *pComment = Decode(encoding, pb + textStart, StringEnd(pb, cb, textStart, encoding) - textStart);
}

// Undoes unsynchronisation: every 0xFF 0x00 pair stands for 0xFF alone.
std::vector<BYTE> Resynchronised(const BYTE* pb, std::size_t cb) {
  std::vector<BYTE> out;
  out.reserve(cb);
  for (std::size_t i = 0; i < cb; ++i) {
    out.push_back(pb[i]);
    if (pb[i] == 0xFF && i + 1 < cb && pb[i + 1] == 0x00) ++i;
  }
  return out;
}

DWORD SyncSafe(DWORD v) { return ((v >> 24) & 0x7F) << 21 | ((v >> 16) & 0x7F) << 14 | ((v >> 8) & 0x7F) << 7 | (v & 0x7F); }

enum class Field { None, Title, Artist, AlbumArtist, Album, Copyright, Comment, UserText };

Field FieldOf(const char* id, std::size_t cbId) {
  struct Name {
    const char* id;
    Field field;
  };
  static constexpr Name kNames[] = {
      {"TIT2", Field::Title},     {"TT2", Field::Title},      {"TPE1", Field::Artist},
      {"TP1", Field::Artist},     {"TPE2", Field::AlbumArtist}, {"TP2", Field::AlbumArtist},
      {"TALB", Field::Album},     {"TAL", Field::Album},      {"TCOP", Field::Copyright},
      {"TCR", Field::Copyright},  {"COMM", Field::Comment},   {"COM", Field::Comment},
      {"TXXX", Field::UserText},  {"TXX", Field::UserText},
  };
  for (const Name& name : kNames) {
    if (std::strlen(name.id) == cbId && std::memcmp(name.id, id, cbId) == 0) return name.field;
  }
  return Field::None;
}

struct Id3v2Reading {
  MediaTags tags;
  std::wstring albumArtist;
  std::wstring userComment;  // a user text frame described "comment", as some muxers write the comment
  bool bPlainComment = false;
};

void TakeFrame(Field field, const BYTE* pb, std::size_t cb, Id3v2Reading* pReading) {
  MediaTags& tags = pReading->tags;
  const auto first = [&](std::wstring* pValue) {
    if (pValue->empty()) *pValue = TextFrameValue(pb, cb);
  };
  switch (field) {
    case Field::Title: first(&tags.title); break;
    case Field::Artist: first(&tags.artist); break;
    case Field::AlbumArtist: first(&pReading->albumArtist); break;
    case Field::Album: first(&tags.album); break;
    case Field::Copyright: first(&tags.copyright); break;
    case Field::Comment: TakeComment(pb, cb, &tags.comment, &pReading->bPlainComment); break;
    case Field::UserText: TakeUserComment(pb, cb, &pReading->userComment); break;
    case Field::None: break;
  }
}

// The frames of a tag body (after the header and any extended header).
void ReadId3v2Frames(const BYTE* pBody, std::size_t cbBody, BYTE major, bool bTagUnsynchronised,
                     Id3v2Reading* pReading) {
  const std::size_t cbId = major == 2 ? 3 : 4;
  const std::size_t cbHeader = major == 2 ? 6 : 10;
  ByteCursor cursor(pBody, cbBody);
  while (cursor.Fits(cbHeader)) {
    const std::size_t at = cursor.Position();
    char id[4] = {};
    cursor.ReadBytes(reinterpret_cast<BYTE*>(id), cbId);
    if (id[0] == 0) return;  // the padding after the last frame
    DWORD dwSize = 0;
    cursor.ReadBigEndian(major == 2 ? 3 : 4, &dwSize);
    DWORD dwFlags = 0;
    if (major != 2) cursor.ReadBigEndian(2, &dwFlags);
    // Version 2.4 counts frame sizes in seven bits a byte. A size with a top bit set was written the
    // version 2.3 way by some taggers and is read that way.
    if (major == 4 && (dwSize & 0x80808080u) == 0) dwSize = SyncSafe(dwSize);
    if (!cursor.Fits(dwSize)) return;
    const BYTE* pData = pBody + at + cbHeader;
    std::size_t cbData = dwSize;
    cursor.Skip(dwSize);

    bool bSkip = false;
    bool bUnsynchronised = false;
    std::size_t cbPrefix = 0;
    if (major == 3) {
      bSkip = (dwFlags & 0x00C0) != 0;  // compressed or encrypted
      if (dwFlags & 0x0020) cbPrefix += 1;  // group byte
    } else if (major == 4) {
      bSkip = (dwFlags & 0x000C) != 0;
      if (dwFlags & 0x0040) cbPrefix += 1;
      if (dwFlags & 0x0001) cbPrefix += 4;  // data length
      bUnsynchronised = (dwFlags & 0x0002) != 0 || bTagUnsynchronised;
    }
    const Field field = FieldOf(id, cbId);
    if (bSkip || field == Field::None || cbPrefix > cbData) continue;
    pData += cbPrefix;
    cbData -= cbPrefix;
    if (bUnsynchronised) {
      const std::vector<BYTE> frame = Resynchronised(pData, cbData);
      TakeFrame(field, frame.data(), frame.size(), pReading);
    } else {
      TakeFrame(field, pData, cbData, pReading);
    }
  }
}

DWORD LittleEndian32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}

bool ReadLittleEndian32(ByteCursor* pCursor, DWORD* pValue) {
  BYTE ab[4];
  if (!pCursor->ReadBytes(ab, sizeof ab)) return false;
  *pValue = LittleEndian32(ab);
  return true;
}

bool KeyIs(const std::string& key, const char* name) {
  if (key.size() != std::strlen(name)) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

void MediaTags::FillFrom(const MediaTags& other) {
  for (auto field : {&MediaTags::title, &MediaTags::artist, &MediaTags::album, &MediaTags::copyright,
                     &MediaTags::comment}) {
    if ((this->*field).empty()) this->*field = other.*field;
  }
}

std::size_t Id3v2TagBytes(const BYTE* pHeader, std::size_t cbHeader) {
  ByteCursor cursor(pHeader, cbHeader);
  if (!cursor.LooksAt("ID3", 3) || !cursor.Fits(10)) return 0;
  BYTE ab[10];
  cursor.ReadBytes(ab, sizeof ab);
  if (ab[3] == 0xFF || ab[4] == 0xFF) return 0;
  DWORD dwSize = 0;
  for (int i = 6; i < 10; ++i) {
    if (ab[i] & 0x80) return 0;
    dwSize = (dwSize << 7) | ab[i];
  }
  const bool bFooter = ab[3] >= 4 && (ab[5] & 0x10) != 0;
  return 10 + static_cast<std::size_t>(dwSize) + (bFooter ? 10 : 0);
}

bool ParseId3v2(const BYTE* pTag, std::size_t cbTag, MediaTags* pTags) {
  const std::size_t cbWhole = Id3v2TagBytes(pTag, cbTag);
  if (cbWhole == 0) return false;
  const BYTE major = pTag[3];
  const BYTE flags = pTag[5];
  if (major < 2 || major > 4) return false;
  // Version 2.2's compression was never defined: such a tag can't be read.
  if (major == 2 && (flags & 0x40)) return false;
  std::size_t cbBody = std::min(cbWhole - 10 - (major >= 4 && (flags & 0x10) ? 10 : 0), cbTag - 10);
  const BYTE* pBody = pTag + 10;

  // Before version 2.4 unsynchronisation covers the whole body, extended header included.
  std::vector<BYTE> resynchronised;
  const bool bTagUnsynchronised = (flags & 0x80) != 0;
  if (bTagUnsynchronised && major < 4) {
    resynchronised = Resynchronised(pBody, cbBody);
    pBody = resynchronised.data();
    cbBody = resynchronised.size();
  }
  if (major >= 3 && (flags & 0x40)) {
    ByteCursor cursor(pBody, cbBody);
    DWORD dwExtended = 0;
    if (!cursor.ReadBigEndian(4, &dwExtended)) return true;
    // 2.3 counts the bytes after the size field; 2.4 counts the whole extended header, in seven bits.
    const std::size_t cbSkip = major == 3 ? std::size_t{4} + dwExtended : SyncSafe(dwExtended);
    if (cbSkip > cbBody) return true;
    pBody += cbSkip;
    cbBody -= cbSkip;
  }
  Id3v2Reading reading;
  ReadId3v2Frames(pBody, cbBody, major, bTagUnsynchronised && major >= 4, &reading);
  if (reading.tags.artist.empty()) reading.tags.artist = std::move(reading.albumArtist);
  if (reading.tags.comment.empty()) reading.tags.comment = std::move(reading.userComment);
  pTags->FillFrom(reading.tags);
  return true;
}

bool ParseId3v1(const BYTE* pTag, std::size_t cbTag, MediaTags* pTags) {
  ByteCursor cursor(pTag, cbTag);
  if (!cursor.Fits(kId3v1Bytes) || !cursor.LooksAt("TAG", 3)) return false;
  MediaTags tags;
  tags.title = DecodeLatin1(pTag + 3, 30);
  tags.artist = DecodeLatin1(pTag + 33, 30);
  tags.album = DecodeLatin1(pTag + 63, 30);
  // Version 1.1 keeps the track number in the comment's last byte, after a zero.
  const bool bTrack = pTag[125] == 0 && pTag[126] != 0;
  tags.comment = DecodeLatin1(pTag + 97, bTrack ? 28 : 30);
  pTags->FillFrom(tags);
  return true;
}

bool ApeItemsBytes(const BYTE* pFooter, std::size_t cbFooter, std::size_t* pcbItems) {
  ByteCursor cursor(pFooter, cbFooter);
  if (!cursor.Fits(kApeFooterBytes) || !cursor.LooksAt("APETAGEX", 8)) return false;
  const DWORD dwSize = LittleEndian32(pFooter + 12);  // items and footer
  const DWORD dwFlags = LittleEndian32(pFooter + 20);
  if (dwFlags & 0x20000000u) return false;  // this is a header, not a footer
  if (dwSize < kApeFooterBytes) return false;
  *pcbItems = dwSize - kApeFooterBytes;
  return true;
}

bool ParseApeItems(const BYTE* pItems, std::size_t cbItems, MediaTags* pTags) {
  ByteCursor cursor(pItems, cbItems);
  MediaTags tags;
  while (cursor.Remaining() > 0) {
    DWORD cbValue = 0;
    DWORD dwFlags = 0;
    if (!ReadLittleEndian32(&cursor, &cbValue) || !ReadLittleEndian32(&cursor, &dwFlags)) break;
    const std::size_t keyStart = cursor.Position();
    const void* pNul = std::memchr(pItems + keyStart, 0, std::min<std::size_t>(cursor.Remaining(), 256));
    if (pNul == nullptr) break;
    const std::size_t cbKey = static_cast<const BYTE*>(pNul) - (pItems + keyStart);
    const std::string key(reinterpret_cast<const char*>(pItems + keyStart), cbKey);
    cursor.Skip(cbKey + 1);
    if (!cursor.Fits(cbValue)) break;
    const BYTE* pValue = pItems + cursor.Position();
    cursor.Skip(cbValue);
    if (((dwFlags >> 1) & 3) != 0) continue;  // binary data or a link, not text
    // A list of values is separated by zero bytes; the first is the one shown.
    std::wstring value = DecodeUtf8(pValue, StringEnd(pValue, cbValue, 0, kUtf8));
    if (KeyIs(key, "title")) {
      tags.title = std::move(value);
    } else if (KeyIs(key, "artist")) {
      tags.artist = std::move(value);
    } else if (KeyIs(key, "album")) {
      tags.album = std::move(value);
    } else if (KeyIs(key, "copyright")) {
      tags.copyright = std::move(value);
    } else if (KeyIs(key, "comment")) {
      tags.comment = std::move(value);
    }
  }
  pTags->FillFrom(tags);
  return true;
}

}  // namespace quorvel::mpeg
