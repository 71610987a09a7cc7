// Standard streams that carry bytes. On Windows the C runtime opens them in text mode, which turns every
// LF byte written into CR LF; natively they are binary already.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quorvel::platform {

// Puts the stream into binary mode; false when the runtime refuses.
inline bool SetStreamBinary(std::FILE* pStream) {
#ifdef _WIN32
  return _setmode(_fileno(pStream), _O_BINARY) != -1;
#else
  (void)pStream;
  return true;
#endif
}

}  // namespace quorvel::platform
