// `quorvel register --default-source`: makes the filter the source that the system's graph builder
// (RenderFile, AddSourceFilter, the MCI "mpegvideo" device) picks for MPEG audio files, and puts the
// registry back exactly as it was on `unregister`.
//
// How a graph builder finds the source of a file: the key HKCR\Media Type\Extensions\.EXT names one for
// the extension (Windows honours its "Source Filter" value; Wine 8 takes File Source (Async) whenever the
// key exists at all); otherwise the byte patterns under HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}
// ("offset,length,mask,bytes" in the values 0, 1, ...) are matched against the file's first bytes and the
// matching key's "Source Filter" wins. So the extension keys of .mp3, .mp2 and .mpa go, and the MPEG audio
// subtype's key gets our two patterns (a leading frame sync, a leading ID3v2 tag) and our class: the same
// result on both systems.
//
// Every key touched is copied whole, before it is changed, under HKCR\Quorvel.DefaultSource, with the
// parents that had to be created; restoring puts each one back from that copy, removes what we created
// and then the copy.
#pragma once

#include <string>

namespace quorvel::cli {

enum class DefaultSourceChange {
  kChanged,    // the registry now says what was asked
  kUnchanged,  // it already did: nothing was written
  kFailed,     // *pWhy says why; a half-made change has been undone where that was possible
};

// Makes the filter the source for MPEG audio files; kUnchanged when it already is.
DefaultSourceChange SetDefaultSource(std::string* pWhy);
// Puts back what SetDefaultSource replaced; kUnchanged when it had not been made the default source.
DefaultSourceChange RestoreDefaultSource(std::string* pWhy);

// Where the replaced keys are kept, under HKEY_CLASSES_ROOT.
extern const wchar_t kDefaultSourceSaveKey[];

}  // namespace quorvel::cli
