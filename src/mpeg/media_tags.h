// The words a player shows about a file: title, artist, album, copyright and a comment, from the tags
// that MPEG audio files carry. An ID3v2 tag at the start (versions 2.2, 2.3 and 2.4), an APEv2 tag and an
// ID3v1 tag at the end. Where several tags name the same thing, ID3v2 wins over APEv2 and APEv2 over
// ID3v1: ID3v1 fields are cut at 30 bytes, and a tagger that writes two tags writes the full text into
// the richer one.
//
// The parsers read the bytes they are given through the bounded cursor and nothing else: a tag that
// claims more than it holds is read as far as it goes, an unknown encoding or a frame that does not fit
// is passed over, and no value grows past kMaxTagChars characters. Text comes out as WCHAR strings
// (UTF-16 in the Windows build, one code point per character natively); bytes that are not valid in
// their encoding become U+FFFD.
#pragma once

#include <cstddef>
#include <string>

#include "platform/windows_api.h"

namespace quorvel::mpeg {

inline constexpr std::size_t kMaxTagChars = 4096;
// How much of a tag is read: a tag's text sits in its first frames, and a larger tag is cover art.
inline constexpr std::size_t kMaxTagBytes = 1u << 20;
inline constexpr std::size_t kId3v1Bytes = 128;
inline constexpr std::size_t kApeFooterBytes = 32;

struct MediaTags {
  std::wstring title;
  std::wstring artist;
  std::wstring album;
  std::wstring copyright;
  std::wstring comment;

  bool Empty() const {
    return title.empty() && artist.empty() && album.empty() && copyright.empty() && comment.empty();
  }
  // Fills every field that is empty here from `other`.
  void FillFrom(const MediaTags& other);
};

// The whole length of an ID3v2 tag (header, body and footer) from its first 10 bytes; 0 when they are
// not a tag's header (a size byte with its top bit set included).
std::size_t Id3v2TagBytes(const BYTE* pHeader, std::size_t cbHeader);

// An ID3v2 tag from its first byte; false when the bytes are no ID3v2 tag of a known version.
bool ParseId3v2(const BYTE* pTag, std::size_t cbTag, MediaTags* pTags);

// The 128 bytes of an ID3v1 tag ("TAG" first); false when they are not one.
bool ParseId3v1(const BYTE* pTag, std::size_t cbTag, MediaTags* pTags);

// The 32 bytes of an APEv2 footer: the byte count of the items that precede it (the tag's header,
// when it has one, not included); false when it is no footer or announces an impossible size.
bool ApeItemsBytes(const BYTE* pFooter, std::size_t cbFooter, std::size_t* pcbItems);
// The items of an APEv2 tag, as many as the bytes hold.
bool ParseApeItems(const BYTE* pItems, std::size_t cbItems, MediaTags* pTags);

}  // namespace quorvel::mpeg
