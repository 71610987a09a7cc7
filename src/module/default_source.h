// Making the filter the source that the system's graph builder (RenderFile, AddSourceFilter, the MCI
// "mpegvideo" device) picks for MPEG audio files, and putting the registry back exactly as it was.
// `quorvel register --default-source` makes the change, `quorvel unregister` and the module's own
// DllUnregisterServer (so regsvr32 /u, what uninstallers run) undo it.
//
// How a graph builder finds the source of a file: the key HKCR\Media Type\Extensions\.EXT names one for
// the extension (Windows honours its "Source Filter" value; Wine 8 takes File Source (Async) whenever the
// key exists at all); otherwise the byte patterns under HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}
// ("offset,length,mask,bytes" in the values 0, 1, ...) are matched against the file's first bytes and the
// matching key's "Source Filter" wins. So the extension keys of .mp3, .mp2 and .mpa go, and the MPEG audio
// subtype's key gets our patterns and the filter's default-source class (filter/default_source_class.h):
// the same result on both systems. The patterns take the streams the filter offers a type for
// (docs/embedding.md): a file that begins with any other frame matches nothing of ours and keeps the
// system's source. A tagged file is ours whatever stands behind the tag, and a graph builder tries no
// other source when ours fails, so in that class the pin describes every version and layer.
//
// Every key touched is copied whole, before it is changed, under HKCR\CLSID\{class}\DefaultSource, with
// the parents that had to be created; restoring puts each one back from that copy, removes what we
// created and then the copy. CLSID is one of the keys that 64-bit Windows keeps per width, like Media
// Type: a 32-bit and a 64-bit command each change, keep and put back their own width's keys and never see
// the other's copy.
//
// Natively each change runs as one transaction on the registry store, so a second process sees it whole
// or not at all; on Windows a named mutex keeps two of them from running at once.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace quorvel::registration {

enum class DefaultSourceChange {
  kChanged,    // the registry now says what was asked
  kUnchanged,  // it already did: nothing was written
  kFailed,     // why says why; a half-made change has been undone where that was possible
};

struct DefaultSourceResult {
  DefaultSourceChange change = DefaultSourceChange::kFailed;
  LSTATUS status = ERROR_SUCCESS;  // the registry's code when it failed, if it gave one
  std::string why;                 // the failure in words (UTF-8), naming the key
};

// Makes the class the source for MPEG audio files; kUnchanged when it already is in this width's view.
// Refuses while the class or its default-source class is not registered (an InprocServer32 key is
// missing).
DefaultSourceResult SetDefaultSource(REFCLSID clsid);
// Puts back what SetDefaultSource replaced; kUnchanged when this width's view holds no copy.
DefaultSourceResult RestoreDefaultSource(REFCLSID clsid);

// Where the replaced keys are kept, under HKEY_CLASSES_ROOT: "CLSID\{class}\DefaultSource".
std::wstring DefaultSourceSaveKey(REFCLSID clsid);

}  // namespace quorvel::registration
