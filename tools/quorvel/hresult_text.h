// HRESULTs in words for the command's messages: the name where we know it, else the hexadecimal value.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

std::string HresultText(HRESULT hr);

}  // namespace quorvel::cli
