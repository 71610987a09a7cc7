// A per-thread note that says more about the last failure than its Win32 code can.
//
// Windows answers a damaged registry hive or a special file with a bare code; our native stand-ins know
// exactly what was wrong (which store, which check failed). The layer that fails records that in words
// beside the code it returns, and the native FormatMessage appends it to the code's text, so a caller
// written against the Windows API alone (the command line) prints the cause without knowing where it
// came from. A note only answers for the code it was recorded with, so an older note never explains a
// newer, different failure.
#pragma once

#include <string>

#include "platform/native/base/win_types.h"

// Records detail (UTF-8) as the explanation of dwError on this thread.
void SetErrorDetail(DWORD dwError, const std::string& detail);
// Forgets this thread's note.
void ClearErrorDetail();
// The note recorded with dwError on this thread, or an empty string.
std::string GetErrorDetail(DWORD dwError);
