// Several processes register and unregister Quorvel.ax into one store at once. The store stays
// readable throughout, every entry is whole or absent, and a final registration leaves exactly one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::platform::RegistryReadTree;
using quorvel::platform::RegistryTree;

const wchar_t kClassKey[] = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";
const wchar_t kInstances[] = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";

bool HasValue(const RegistryTree& tree, const wchar_t* name) {
  for (const auto& value : tree.values) {
    if (value.name == name) return true;
  }
  return false;
}

const RegistryTree* Subkey(const RegistryTree& tree, const wchar_t* name) {
  for (const auto& key : tree.subkeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// The mapper entries present, each checked whole: name, class, merit and its one pin.
int WholeMapperEntries() {
  RegistryTree instances;
  const LSTATUS status = RegistryReadTree(HKEY_CLASSES_ROOT, kInstances, instances);
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  EXPECT_EQ(status, ERROR_SUCCESS);
  int whole = 0;
  for (const RegistryTree& entry : instances.subkeys) {
    const RegistryTree* pins = Subkey(entry, L"Pins");
    const bool complete = HasValue(entry, L"FriendlyName") && HasValue(entry, L"CLSID") && HasValue(entry, L"Merit") &&
                          pins != nullptr && pins->subkeys.size() == 1 && HasValue(pins->subkeys[0], L"Flags");
    EXPECT_TRUE(complete) << "a half-written mapper entry";
    whole += complete;
  }
  return whole;
}

TEST(RegistrationConcurrency, ProcessesRegisteringAtOnceNeverCorruptTheStore) {
  quorvel::test::TempRegistry store;
  constexpr int kProcesses = 6;
  const std::string rounds = "15";
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The helper counts ERROR_KEY_DELETED (another process removed a key this one was writing under)
      // apart and fails on anything else.
      ::execl(QUORVEL_E2E_HOST, QUORVEL_E2E_HOST, "cycle", QUORVEL_MODULE_PATH, rounds.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  // Read while they write: every snapshot is a whole store.
  for (int i = 0; i < 50; ++i) {
    RegistryTree root;
    ASSERT_EQ(RegistryReadTree(HKEY_CLASSES_ROOT, L"", root), ERROR_SUCCESS);
    EXPECT_LE(WholeMapperEntries(), 1);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a registration failed for another reason";
  }

  EXPECT_LE(WholeMapperEntries(), 1);
  // One more registration settles it: one whole entry and whole class keys.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(QUORVEL_E2E_HOST, QUORVEL_E2E_HOST, "register", QUORVEL_MODULE_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WholeMapperEntries(), 1);
  RegistryTree classKey;
  ASSERT_EQ(RegistryReadTree(HKEY_CLASSES_ROOT, kClassKey, classKey), ERROR_SUCCESS);
  const RegistryTree* server = Subkey(classKey, L"InprocServer32");
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(HasValue(classKey, L"") && HasValue(*server, L"") && HasValue(*server, L"ThreadingModel"));
}

}  // namespace
