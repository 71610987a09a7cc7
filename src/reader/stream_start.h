// What a search for the audio stream's start found, or why it found nothing. The reader's callers turn
// it into their own results once, at their edge: Load into an HRESULT and the sentence of its error
// object, the pin into the failure it reports beside the end of the stream.
#pragma once

#include "platform/windows_api.h"

enum class StreamStartError : INT {
  None = 0,
  ReadFailed,    // a read was refused: dwSystemError says why, qwByte where it began
  SizeUnknown,   // the file's size could not be had (dwSystemError)
  MoveFailed,    // the file could not be positioned at qwByte (dwSystemError)
  BeyondReach,   // the search reached qwByte, where no 32-bit move can put the file
  NoFramePair,   // the file's first qwByte bytes hold no two valid headers one frame apart
  FileChanged,   // the file opened again is not the one searched before (another file, another stream)
};

struct StreamStartResult {
  StreamStartError eError = StreamStartError::None;
  ULONGLONG qwByte = 0;
  DWORD dwSystemError = 0;

  bool Found() const { return eError == StreamStartError::None; }
  // The HRESULT a COM caller sees for it: the system's code where the system refused, E_FAIL otherwise.
  HRESULT ToHresult() const;
};

// Where a file opened again is known to be the same one, without searching it again: the volume and the
// file index the system gives its open handle. Empty where the system cannot tell.
struct FileIdentity {
  bool bKnown = false;
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOfFile(HANDLE hFile);
