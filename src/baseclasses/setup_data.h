// Registration data of a filter, as the factory templates and IAMovieSetup carry it. The pin and media
// type records are the filter mapper's own REGFILTERPINS/REGPINTYPES, so that a REGFILTER2 can point
// straight at them.
#pragma once

#include "platform/windows_api.h"

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using LPAMOVIESETUP_MEDIATYPE = AMOVIESETUP_MEDIATYPE*;
using AMOVIESETUP_PIN = REGFILTERPINS;
using LPAMOVIESETUP_PIN = AMOVIESETUP_PIN*;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;
