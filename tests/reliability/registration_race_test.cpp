// One process registers Quorvel.ax while another unregisters it, both let go at the same instant, many
// times over. Whichever comes second wins, and the store holds the filter whole (class key, server and
// mapper entry) or not at all: never a mapper entry for a class that cannot be created.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/windows_api.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace {

using quorvel::platform::RegistryReadTree;
using quorvel::platform::RegistryTree;

const wchar_t kClassKey[] = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";
const wchar_t kInstance[] =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";

bool Exists(const wchar_t* path) {
  RegistryTree tree;
  const LSTATUS status = RegistryReadTree(HKEY_CLASSES_ROOT, path, tree);
  EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  return status == ERROR_SUCCESS;
}

bool ServerWhole() {
  RegistryTree tree;
  if (RegistryReadTree(HKEY_CLASSES_ROOT, kClassKey, tree) != ERROR_SUCCESS) return false;
  for (const RegistryTree& sub : tree.subkeys) {
    if (sub.name == L"InprocServer32") return sub.values.size() == 2;
  }
  return false;
}

// Forks a child that waits for the gate to open, then runs the e2e host with `what`.
pid_t Spawn(const char* what, const int (&gate)[2]) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(gate[1]);
  char byte;
  (void)!::read(gate[0], &byte, 1);  // returns when the parent closes its end
  ::execl(QUORVEL_E2E_HOST, QUORVEL_E2E_HOST, what, QUORVEL_MODULE_PATH, static_cast<char*>(nullptr));
  ::_exit(127);
}

TEST(RegistrationRace, RegisterBesideUnregisterLeavesTheFilterWholeOrAbsent) {
  constexpr int kTrials = 100;
  quorvel::test::Watchdog watchdog(std::chrono::seconds(240), "registration race");
  quorvel::test::TempDir dir;
  const std::string store = (dir.path() / "registry").string();
  ::setenv("QUORVEL_REGISTRY", store.c_str(), 1);
  int whole = 0, absent = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // Start each trial registered half the time, so both orders of arrival are met from both states.
    if (trial % 2 == 0) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl(QUORVEL_E2E_HOST, QUORVEL_E2E_HOST, "register", QUORVEL_MODULE_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t reg = Spawn("register", gate);
    const pid_t unreg = Spawn("unregister", gate);
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : {reg, unreg}) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a registration call failed";
    }
    const bool classKey = Exists(kClassKey);
    const bool mapper = Exists(kInstance);
    EXPECT_EQ(classKey, mapper) << "half a registration: class key " << classKey << ", mapper entry " << mapper;
    if (classKey) EXPECT_TRUE(ServerWhole());
    (classKey && mapper ? whole : absent) += 1;
  }
  std::cout << "registered at the end: " << whole << ", absent: " << absent << " of " << kTrials << "\n";
  ::unsetenv("QUORVEL_REGISTRY");
}

}  // namespace
