// Reads the tags of a file once: the ID3v2 tag at its start, the APEv2 and ID3v1 tags at its end. At
// most kMaxTagBytes of each tag are read, whatever it announces; a tag that can't be read is a file
// without that tag, never a failure of what asked.
#pragma once

#include "mpeg/media_tags.h"
#include "platform/windows_api.h"

namespace quorvel::reader {

// The tags of the file named; empty when it has none, can't be opened or memory runs out.
quorvel::mpeg::MediaTags ReadMediaTags(LPCWSTR wszFileName) noexcept;

}  // namespace quorvel::reader
