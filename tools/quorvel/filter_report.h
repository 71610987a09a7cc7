// What `info` reports through the filter, besides the analysis: the pin's duration, the media type it
// offers with every field of its format block, and the buffers the connection was granted.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows_api.h"
#include "source_graph.h"

namespace quorvel::cli {

struct MediaTypeReport {
  std::string subtype;  // "{00000055-0000-0010-8000-00AA00389B71}"
  LONG lSampleSize = 0;
  // Every field of the format block by name, in block order (the names of the Windows records).
  std::vector<std::pair<const char*, ULONG>> format;
};

struct BuffersReport {
  LONG cBuffers = 0;
  LONG cbBuffer = 0;
  LONG cbAlign = 0;
};

// The tags the filter gives a player (IAMMediaContent), by the names `info` prints them under, in this
// order: title, artist, album, copyright, comment. A property the file does not carry is empty.
struct TagReport {
  const char* pszKey;
  std::optional<std::string> value;  // UTF-8
};

struct FilterReport {
  std::string origin;  // the registered class, or the module loaded
  REFERENCE_TIME rtDuration = 0;
  std::optional<MediaTypeReport> mediaType;  // none when the pin offers no type
  std::optional<BuffersReport> buffers;      // none when the pin could not be connected
  std::vector<TagReport> tags;               // empty when the filter has no content properties
};

// The upper-case braced form of a GUID.
std::string GuidText(const GUID& guid);

// The fields of a wave format block: the 18 bytes every block starts with, then the MPEG-1 (tag 0x50) or
// Layer III (tag 0x55) extension when the block is long enough to hold it.
std::vector<std::pair<const char*, ULONG>> FormatFields(const BYTE* pbFormat, ULONG cbFormat);

// Reads the first type that the pin offers.
std::optional<MediaTypeReport> OfferedMediaType(IPin* pPin);

// Loads the file into the filter, connects its pin to the host's sink and reads what it reports. A pin
// that can't be connected leaves the buffers empty; a file the filter refuses is a failure.
HRESULT GatherFilterReport(const GraphOptions& options, FilterReport* pReport, std::string* pWhy);

}  // namespace quorvel::cli
