// The class under which the system's graph builder creates the filter once `quorvel register
// --default-source` has made it the source for MPEG audio files. It is the same filter, with one
// difference: a graph builder hands it every file that begins with an ID3v2 tag, and no byte pattern can
// see which stream stands behind a tag, so in this role the pin also describes the MPEG-2 and MPEG-2.5
// Layer I and II streams that it otherwise offers no type for (an MPEG1WAVEFORMAT without the MPEG-1
// flag, which the system's MPEG audio decoder plays). Created by its own class, the filter stays as it
// always was.
#pragma once

#include "platform/windows_api.h"

// {4C2B79EE-CE07-4DEF-BA3F-EF899BE4E6B0}
constexpr GUID CLSID_MpegDefaultSource = {
    0x4C2B79EE, 0xCE07, 0x4DEF, {0xBA, 0x3F, 0xEF, 0x89, 0x9B, 0xE4, 0xE6, 0xB0}};
