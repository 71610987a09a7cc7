// Failures in words for the command's messages: codes of the Win32 facility in the system's text (with
// the platform's note on the cause where it left one), other HRESULTs by name, else the hexadecimal value.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

std::string HresultText(HRESULT hr);
// The system's text for a Win32 error code on one line, without the final full stop; empty if none.
std::string SystemErrorText(DWORD dwError);

}  // namespace quorvel::cli
