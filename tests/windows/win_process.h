// Runs a Windows program of the prefix and waits for it.
#pragma once

#include <string>

namespace quorvel::wintest {

// The program's exit code, or -1 when it could not be started. A minute at most.
int RunProcess(const std::wstring& command_line);

}  // namespace quorvel::wintest
