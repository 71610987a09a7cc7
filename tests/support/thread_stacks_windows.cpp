// The Windows build's debugger prints the stacks: winedbg, started by this process, attaches to it,
// prints the stack of each of its threads and lets it go. Only this process's threads are named to it
// (its "all" would walk every process of the session, the system's services too).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows_api.h"
#include <tlhelp32.h>

#include "support/watchdog.h"

namespace quorvel::test {

bool PrintEveryThreadStack() {
  const DWORD dwProcess = GetCurrentProcessId();
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return false;
  std::string commands, threads;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
    if (entry.th32OwnerProcessID != dwProcess) continue;
    char line[64];
    std::snprintf(line, sizeof line, "bt 0x%lx\n", static_cast<unsigned long>(entry.th32ThreadID));
    commands += line;
    threads += (threads.empty() ? "" : ", ") + std::string(line + 3, line + std::strlen(line) - 1);
  }
  CloseHandle(hSnapshot);
  std::fprintf(stderr, "watchdog: one backtrace for each thread, in this order: %s\n", threads.c_str());
  std::fflush(stderr);
  // The commands go in a file of their own: winedbg takes a file of commands, one a line.
  char szDir[MAX_PATH], szFile[MAX_PATH];
  if (GetTempPathA(MAX_PATH, szDir) == 0 || GetTempFileNameA(szDir, "stk", 0, szFile) == 0) return false;
  FILE* pFile = std::fopen(szFile, "w");
  if (pFile == nullptr) return false;
  std::fputs(commands.c_str(), pFile);
  std::fputs("detach\n", pFile);
  std::fclose(pFile);
  const std::string command = "winedbg --file \"" + std::string(szFile) + "\" " + std::to_string(dwProcess) + " 1>&2";
  const int status = std::system(command.c_str());
  DeleteFileA(szFile);
  return status == 0;
}

}  // namespace quorvel::test
