// The tag parsers on arbitrary bytes: the input read as an ID3v2 tag from its first byte, as an APEv2
// tag whose footer closes it, and as an ID3v1 tag in its last 128 bytes. No read past the input (ASan),
// and every value within the longest kept.
#include <cstdint>
#include <string>

#include "mpeg/media_tags.h"

namespace {

void CheckBounds(const quorvel::mpeg::MediaTags& tags) {
  for (const std::wstring* value : {&tags.title, &tags.artist, &tags.album, &tags.copyright, &tags.comment}) {
    if (value->size() > quorvel::mpeg::kMaxTagChars) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mp = quorvel::mpeg;
  mp::MediaTags tags;
  mp::ParseId3v2(data, size, &tags);
  CheckBounds(tags);
  if (size >= mp::kApeFooterBytes) {
    std::size_t cbItems = 0;
    const std::uint8_t* pFooter = data + size - mp::kApeFooterBytes;
    if (mp::ApeItemsBytes(pFooter, mp::kApeFooterBytes, &cbItems)) {
      const std::size_t cbBefore = size - mp::kApeFooterBytes;
      const std::size_t cbTaken = cbItems < cbBefore ? cbItems : cbBefore;
      mp::ParseApeItems(pFooter - cbTaken, cbTaken, &tags);
    }
  }
  // Items parsed from the whole input too: the item walk meets every shape of length and key.
  mp::ParseApeItems(data, size, &tags);
  if (size >= mp::kId3v1Bytes) mp::ParseId3v1(data + size - mp::kId3v1Bytes, mp::kId3v1Bytes, &tags);
  CheckBounds(tags);
  return 0;
}
