// The native registry store under writers in several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::test::TempRegistry;

// Several processes change the store at once, each its own key plus one shared key; afterwards the
// store reads back whole and holds exactly what the last change of each process left.
TEST(RegistryConcurrency, WritersInSeveralProcessesNeverCorruptTheStore) {
  // The store is set up before the first fork, so each child inherits the same one and they all
  // compete for it.
  TempRegistry store;
  constexpr int kProcesses = 6;
  constexpr int kRounds = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed gtest check in a child would not reach the parent's results, so the child counts
      // failures and reports them in its exit code. It leaves through _exit, which runs no
      // destructors, so the child's copy of store cleans nothing up while others still use it.
      int failures = 0;
      const std::wstring own = L"CLSID\\{Process-" + std::to_wstring(p) + L"}";
      for (int round = 0; round < kRounds; ++round) {
        HKEY key = nullptr;
        failures += RegCreateKeyExW(HKEY_CLASSES_ROOT, (own + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS;
        const DWORD value = static_cast<DWORD>(round);
        failures += RegSetValueExW(key, L"Round", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
                    ERROR_SUCCESS;
        RegCloseKey(key);
        HKEY shared = nullptr;
        failures += RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                                    nullptr) != ERROR_SUCCESS;
        // Each process writes a value named after its own number, so a lost update of the shared
        // key shows up as a missing or outdated value.
        failures += RegSetValueExW(shared, std::to_wstring(p).c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS;
        RegCloseKey(shared);
        // Rounds 0 to 38 delete the process's own tree again and round 39 keeps it, so the parent
        // has a key to find, holding 39.
        if (round + 1 < kRounds) {
          failures += RegDeleteTreeW(HKEY_CLASSES_ROOT, own.c_str()) != ERROR_SUCCESS;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Reading back starts only once each child has ended, so no writer is still changing the store.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    HKEY key = nullptr;
    const std::wstring own = L"CLSID\\{Process-" + std::to_wstring(p) + L"}\\InprocServer32";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, own.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"Round", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(kRounds - 1));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The query uses size for both input and output, so it is set to the buffer's size again
    // before the second read.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, std::to_wstring(p).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(kRounds - 1));
    RegCloseKey(key);
  }
}

}  // namespace
