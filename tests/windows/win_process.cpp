/*
 * Starts a program from one command line, waits up to a minute and turns its end into an int.
 */
#include "windows/win_process.h"

#include "platform/windows_api.h"

#include <vector>

namespace quorvel::wintest {

int RunProcess(const std::wstring& command_line) {
  // CreateProcessW may write into the command line, so it gets a terminated copy.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    // code stays -1 here, so a timeout also returns -1.
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace quorvel::wintest
