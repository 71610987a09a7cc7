// Key handles: an open key is its path and the access it was opened with. Handles are checked against
// the set of live ones, so a closed or made-up handle answers ERROR_INVALID_HANDLE instead of faulting.
#pragma once

#include <string>

#include "platform/native/registry/types.h"

namespace quorvel::platform::registry {

// The key a handle names, and what it may do.
LSTATUS Resolve(HKEY hKey, std::string& path, REGSAM& access);
LSTATUS NewHandle(const std::string& path, REGSAM access, PHKEY result);
// Forgets a live handle; ERROR_INVALID_HANDLE for any other.
LSTATUS CloseHandleOf(HKEY hKey);

}  // namespace quorvel::platform::registry
