// The native HKEY_CLASSES_ROOT store: the Windows results of each call, and a store that survives
// damage and concurrent writers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::test::TempRegistry;

// Each test gets a new fixture and with it a store of its own. The platform finds the store
// through the QUORVEL_REGISTRY variable, so a test that points the variable elsewhere has to set
// it back to m_store.path() before it ends.
class Registry : public ::testing::Test {
 protected:
  // A failure is recorded but does not stop the test, and the handle returned is then null. The
  // caller closes the handle.
  HKEY Create(const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // The status goes back unchecked, so the same helper serves tests that expect an error. On
  // success the caller owns the handle.
  LSTATUS Open(const wchar_t* path, HKEY* key, REGSAM sam = KEY_READ) {
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, sam, key);
  }
  // Reads the raw bytes past the registry calls. A missing file gives an empty string, just as an
  // empty one does.
  std::string StoreText() {
    std::ifstream in(m_store.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Overwrites the file in place, without the store's lock. The stream closes on return, so the
  // next registry call finds the whole text.
  void WriteStore(const std::string& text) {
    std::ofstream out(m_store.path(), std::ios::binary | std::ios::trunc);
    out << text;
  }

  TempRegistry m_store;
};

TEST_F(Registry, CreatesKeysWithTheirParentsAndReopensThemInAnyCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{Abc}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The narrow call, with other case and a trailing backslash, must reach the key the wide call
  // made. The disposition below proves that no second key came into being.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "clsid\\{ABC}\\inprocserver32\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY parent = nullptr;
  ASSERT_EQ(Open(L"CLSID\\{abc}", &parent), ERROR_SUCCESS);
  wchar_t name[64];
  // The length goes in as the room in characters, terminator included, and comes back as the
  // characters written without it: 64 in, 14 out for InprocServer32.
  DWORD length = 64;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"InprocServer32");  // the spelling it was created with
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  // A closed handle must be recognised as such, so closing it twice gives an error and does no
  // harm.
  EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, StringsComeBackTerminatedInBothWidths) {
  HKEY key = Create(L"Values");
  // Stored without terminator, as callers sometimes do.
  const wchar_t text[] = L"Vexlan File Reader Filter \u00e9";
  // The size covers 27 characters and no terminator. The queries below report sizeof text, which
  // is 28 characters, so the platform has to add the missing one.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>((std::wcslen(text)) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Here the 5 bytes do include the terminator, and the narrow query further down gets 5 back: a
  // terminator that is present is not added again.
  ASSERT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"), 5),
            ERROR_SUCCESS);
  const DWORD merit = 0x00400000;
  ASSERT_EQ(RegSetValueExW(key, L"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // With no data buffer the call reports only type and size. The empty name means the key's
  // default value, the same one that was set through a null name.
  ASSERT_EQ(RegQueryValueExW(key, L"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  wchar_t small[4];
  size = sizeof small;
  // Four characters are too few, so the call fails, but it still reports the full size needed,
  // letting a caller allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  wchar_t wide[64];
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_STREQ(wide, text);

  char narrow[16];
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "threadingmodel", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "Both");
  EXPECT_EQ(size, 5u);
  size = sizeof wide;
  // The value was written through the narrow call, so this read has to convert the text and count
  // the size in wide characters.
  ASSERT_EQ(RegQueryValueExW(key, L"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(wide, L"Both");

  DWORD read = 0;
  size = sizeof read;
  ASSERT_EQ(RegQueryValueExW(key, L"MERIT", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, merit);

  // A value set again replaces the old one.
  ASSERT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Apartment"), 10),
            ERROR_SUCCESS);
  // The size is both input and output, and the last query left it at 4. Without the reset the 10
  // bytes of "Apartment" would not fit.
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "Apartment");

  wchar_t name[32];
  DWORD nameLength = 32;
  std::vector<std::wstring> names;
  // The length is overwritten with each name's own and must be reset every round. The first name
  // is empty and leaves 0, which would make the next call fail and end the loop early.
  for (DWORD i = 0; RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++i, nameLength = 32) {
    names.emplace_back(name);
  }
  // Values are listed in the order they were first set. ThreadingModel was set again after Merit,
  // yet keeps its place.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"ThreadingModel", L"Merit"}));

  EXPECT_EQ(RegDeleteValueW(key, L"Merit"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"Merit"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, L"Merit", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, ErrorsAreTheWindowsOnes) {
  HKEY parent = Create(L"A\\B\\C");
  RegCloseKey(parent);
  HKEY readOnly = nullptr;
  ASSERT_EQ(Open(L"A\\B", &readOnly, KEY_READ), ERROR_SUCCESS);
  // A second handle to the same key, kept open while the key is deleted further down, to see what
  // calls through it return then.
  HKEY doomed = Create(L"A\\B\\C");
  HKEY out = nullptr;
  const DWORD one = 1;
  const BYTE* data = reinterpret_cast<const BYTE*>(&one);
  // A number that no registry call handed out. It must be refused as a handle without being read
  // as a pointer.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234));

  EXPECT_EQ(Open(L"A\\Missing", &out), ERROR_FILE_NOT_FOUND);
  // An empty name inside a path, from a doubled or a leading backslash, is an error, although a
  // single trailing backslash is accepted.
  EXPECT_EQ(Open(L"A\\\\B", &out), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(L"\\A", &out), ERROR_INVALID_PARAMETER);
  // Windows limits a key name to 255 characters; this one is a single character too long.
  EXPECT_EQ(Open(std::wstring(256, L'k').c_str(), &out), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(bogus, L"A", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  // Rights belong to the handle, not the key: B was opened with KEY_READ, so writing through this
  // handle is denied whatever another handle may do.
  EXPECT_EQ(RegSetValueExW(readOnly, L"v", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(readOnly, L"D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\B"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"A\\Missing"), ERROR_FILE_NOT_FOUND);
  // A null pointer with a size of 4 is refused before anything is stored.
  EXPECT_EQ(RegSetValueExW(doomed, L"v", 0, REG_DWORD, nullptr, 4), ERROR_INVALID_PARAMETER);
  DWORD size = 4;
  // A data buffer without a size would leave the call not knowing how much fits. The buffer passed
  // here is just some non-null address.
  EXPECT_EQ(RegQueryValueExW(doomed, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), nullptr),
            ERROR_INVALID_PARAMETER);

  // A key deleted through another handle (or by another process) is gone for its open handles.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "a\\b\\c"), ERROR_SUCCESS);
  // A write through the stale handle must not bring the deleted key back, and neither may creating
  // a subkey below it.
  EXPECT_EQ(RegSetValueExW(doomed, L"v", 0, REG_DWORD, data, 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(doomed, L"D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), ERROR_KEY_DELETED);

  wchar_t name[4];
  DWORD length = 4;
  // C was the only subkey of B and is deleted, so index 0 is already past the end. This also shows
  // that the refused attempts to create D left nothing behind.
  EXPECT_EQ(RegEnumKeyExW(readOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  HKEY root = nullptr;
  // An empty path opens the root itself and gives an ordinary handle to it, which has to be closed
  // like any other.
  ASSERT_EQ(Open(L"", &root), ERROR_SUCCESS);
  // One character has room for the terminator only, while the name "A" needs two.
  length = 1;
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(root);
  RegCloseKey(readOnly);
  RegCloseKey(doomed);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeleteTreeRemovesEverythingBelow) {
  // {X}y begins with the whole name {X}. A delete that compared plain prefixes, and not whole path
  // components, would remove it along with {X}.
  for (const wchar_t* path : {L"CLSID\\{X}\\InprocServer32", L"CLSID\\{X}\\Pins\\0\\Types\\0", L"CLSID\\{Xy}",
                              L"CLSID\\{X}y"}) {
    RegCloseKey(Create(path));
  }
  HKEY x = Create(L"CLSID\\{X}");
  ASSERT_EQ(RegSetValueExA(x, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
  // Without a subkey the key itself stays, emptied.
  ASSERT_EQ(RegDeleteTreeW(x, nullptr), ERROR_SUCCESS);
  HKEY out = nullptr;
  EXPECT_EQ(Open(L"CLSID\\{X}\\Pins", &out), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  // The default value is gone but the key is not: the handle reports a missing value, where a
  // deleted key would give ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExW(x, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Puts a subkey back so that the next delete again has something below the key. That delete
  // names the key from the root, in other case, and so removes the key as well.
  RegCloseKey(Create(L"CLSID\\{X}\\InprocServer32"));
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"clsid\\{x}"), ERROR_SUCCESS);
  EXPECT_EQ(Open(L"CLSID\\{X}", &out), ERROR_FILE_NOT_FOUND);
  // The key is gone by now, but its handle still has to be closed.
  RegCloseKey(x);

  // Neighbours that share the name's beginning are untouched.
  HKEY clsid = nullptr;
  ASSERT_EQ(Open(L"CLSID", &clsid), ERROR_SUCCESS);
  std::vector<std::wstring> left;
  wchar_t name[32];
  DWORD length = 32;
  for (DWORD i = 0; RegEnumKeyExW(clsid, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++i, length = 32) {
    left.emplace_back(name);
  }
  EXPECT_EQ(left, (std::vector<std::wstring>{L"{Xy}", L"{X}y"}));
  RegCloseKey(clsid);
}

// The store's path comes from QUORVEL_REGISTRY if that is set, then from XDG_DATA_HOME, and last
// from .local/share below HOME. The test removes the variables and sets them one by one to reach
// each step.
TEST_F(Registry, StorePathFollowsTheVariable) {
  EXPECT_EQ(quorvel::platform::RegistryStorePath(), m_store.path());
  ::unsetenv("QUORVEL_REGISTRY");
  const char* home = std::getenv("HOME");
  // The text is copied at once, because the pointer from getenv may no longer be valid after the
  // environment is changed.
  const std::string savedHome = home != nullptr ? home : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = xdg != nullptr ? xdg : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(quorvel::platform::RegistryStorePath(), "/home/someone/.local/share/quorvel/registry");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(quorvel::platform::RegistryStorePath(), "/data/quorvel/registry");
  // The variables belong to the whole process, so they are put back for the tests that run after
  // this one. An empty saved string means there was nothing to restore, and the variable is
  // removed.
  savedXdg.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
  ::setenv("QUORVEL_REGISTRY", m_store.path().c_str(), 1);
}

TEST_F(Registry, AnEmptyOrMissingStoreHasOnlyTheRoot) {
  HKEY out = nullptr;
  EXPECT_EQ(Open(L"CLSID", &out), ERROR_FILE_NOT_FOUND);
  // Reading never creates the store.
  EXPECT_TRUE(StoreText().empty());
  ::setenv("QUORVEL_REGISTRY", (m_store.dir() + "/not/yet/there").c_str(), 1);
  // A store whose folder doesn't exist answers like an empty one, with a missing key and not with
  // a file error.
  EXPECT_EQ(Open(L"CLSID", &out), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Create(L"CLSID"));  // a write makes the folders
  EXPECT_EQ(Open(L"CLSID", &out), ERROR_SUCCESS);
  RegCloseKey(out);
  ::setenv("QUORVEL_REGISTRY", m_store.path().c_str(), 1);
}

// Every kind of damage gives ERROR_REGISTRY_CORRUPT from reads and writes alike, and a write never
// replaces the damaged file (someone may want to look at it).
TEST_F(Registry, ADamagedStoreIsReportedAndLeftAlone) {
  // This handle is opened while the store is whole and kept through every round, to show that
  // calls on an open handle also look at the file as it is now.
  HKEY key = Create(L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\InprocServer32");
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("/opt/q/Quorvel.ax"), 18),
            ERROR_SUCCESS);
  // The undamaged text is the source of most of the damages below and is written back at the end.
  const std::string good = StoreText();
  ASSERT_FALSE(good.empty());

  std::string flipped = good;
  // Changing one bit leaves the length and nearly all of the text alone, so the store can notice
  // it only by checking its content.
  flipped[good.size() / 2] ^= 0x01;
  std::string badHeader = good;
  badHeader[0] = 'Q';
  // Each entry must count as damage and not as an empty store, down to the file holding a single
  // space; only a file with no bytes at all is a valid empty store. The string of zero bytes needs
  // its length given, as it would otherwise end at the first one.
  const std::vector<std::string> damages = {
      good.substr(0, good.size() - 1),  // cut inside the end line
      good.substr(0, good.size() / 2),  // cut in the middle
      good.substr(0, good.find('\n') + 1),
      flipped,
      badHeader,
      std::string("\0\0\0\0\0\0\0\0", 8),
      std::string(5000, '\xFF'),
      "end 0000000000000000\n",
      " ",
  };
  // Each round tries opening, querying through the old handle, creating and deleting, then
  // compares the file byte for byte with what was written.
  for (const std::string& damage : damages) {
    SCOPED_TRACE(testing::Message() << "store of " << damage.size() << " bytes");
    WriteStore(damage);
    HKEY out = nullptr;
    DWORD size = 0;
    EXPECT_EQ(Open(L"CLSID", &out), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(StoreText(), damage);
  }
  // With the good text back, the same handle works again, so a corrupt result is not remembered in
  // the handle.
  WriteStore(good);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, OddNamesAndDataSurviveTheFile) {
  // The name already contains %41, which is the percent-encoding of "A". It must come back as
  // those three characters and not be decoded on the way through the file.
  HKEY key = Create(L"Odd %41 name\u00fc\\with spaces");
  // The data holds a zero byte, a line break and text that looks like the store's own end line.
  // The explicit length of 11 keeps the string from stopping at its first byte.
  const std::string binary("\0\n%:\xFF end 0", 11);
  ASSERT_EQ(RegSetValueExW(key, L"end 1 :x", 0, REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()),
                           static_cast<DWORD>(binary.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Open(L"odd %41 NAME\u00fc\\WITH SPACES", &key), ERROR_SUCCESS);
  char read[32];
  DWORD size = sizeof read;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"END 1 :X", nullptr, &type, reinterpret_cast<BYTE*>(read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // The comparison uses the returned size, since the data starts with a zero byte and would look
  // empty as a C string.
  EXPECT_EQ(std::string(read, size), binary);
  RegCloseKey(key);
}

// Does for any path what StoreText does for the store. It follows links, and a missing file reads
// as empty.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the key if needed and sets its default value, returning the first error met. These are
// two registry calls, so outside a transaction the key can exist in the store before its value
// does. The size counts the terminator.
LSTATUS SetValueA(const char* path, const char* data) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                          static_cast<DWORD>(std::strlen(data) + 1));
  RegCloseKey(key);
  return status;
}

// Any failure gives false, a damaged store as much as a missing key. The handle is closed again,
// so the check leaves nothing open.
bool CanOpen(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Another holder of the store's lock (any process that can open the file can flock it): readers never
// wait for it and create nothing; a writer waits a bounded time, then fails with a note that names the
// store, the lock file and the process holding it; once the lock is free it writes.
TEST_F(Registry, AHeldLockStopsNoReaderAndAWriterOnlyForABoundedTime) {
  // This write also makes the lock file, which the open below needs because it doesn't create one.
  ASSERT_EQ(SetValueA("CLSID\\Held", "x"), ERROR_SUCCESS);
  const std::string lockPath = m_store.path() + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file, not to the process. A lock taken through this descriptor
  // therefore blocks the registry's own descriptor in the same process, and the test can play the
  // other holder.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ::setenv("QUORVEL_REGISTRY_LOCK_WAIT_MS", "300", 1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CanOpen("CLSID\\Held"));
  // The limit of 250 ms is below the 300 ms a writer is told to wait, so a reader that waited out
  // the lock would be caught.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "the reader waited";
  const LSTATUS status = SetValueA("CLSID\\Other", "y");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, ERROR_CANTWRITE);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  char text[1024] = {};
  // The status serves as the message number. The buffer starts zeroed, so if nothing is written
  // the searches below fail on an empty string.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(status), 0, text, sizeof text, nullptr);
  const std::string message = text;
  EXPECT_NE(message.find("registry store " + m_store.path()), std::string::npos) << message;
  EXPECT_NE(message.find(lockPath), std::string::npos) << message;
  // The lock was taken in this test, so the holder the note has to name is this very process.
  EXPECT_NE(message.find("process " + std::to_string(::getpid())), std::string::npos) << message;

  ::flock(fd, LOCK_UN);
  ::close(fd);
  EXPECT_EQ(SetValueA("CLSID\\Other", "y"), ERROR_SUCCESS);
  ::unsetenv("QUORVEL_REGISTRY_LOCK_WAIT_MS");

  // A store in a folder that doesn't exist yet reads as empty, and reading makes neither folder nor lock.
  const std::string elsewhere = m_store.dir() + "/not-yet/registry";
  ::setenv("QUORVEL_REGISTRY", elsewhere.c_str(), 1);
  // CanOpen gives false for any failure, so the check that follows on the folder is the one that
  // shows reading left no trace.
  EXPECT_FALSE(CanOpen("CLSID"));
  EXPECT_FALSE(std::filesystem::exists(m_store.dir() + "/not-yet"));
  ::setenv("QUORVEL_REGISTRY", m_store.path().c_str(), 1);
}

// Links planted where a save writes (the file written aside, the lock) never lead it to another file;
// a store reached through a link is replaced where it really is, the link kept; a save keeps the store's
// mode and owner.
TEST_F(Registry, ASaveFollowsNoPlantedLinkAndKeepsTheStoresModeAndOwner) {
  namespace fs = std::filesystem;
  ASSERT_EQ(SetValueA("CLSID\\First", "1"), ERROR_SUCCESS);
  const std::string victim = m_store.dir() + "/victim";
  std::ofstream(victim) << "precious";
  // Removing the lock from the first save makes the next save create a new one, whose mode is
  // checked below.
  fs::remove(m_store.path() + ".lock");
  // The link sits at the name a save first writes to. Opening it the ordinary way would overwrite
  // the victim file.
  fs::create_symlink(victim, m_store.path() + ".new");
  EXPECT_EQ(SetValueA("CLSID\\Second", "2"), ERROR_SUCCESS);
  EXPECT_EQ(FileText(victim), "precious");
  // symlink_status looks at the entry itself. A regular file here shows that the planted link was
  // not moved into the store's place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_store.path())));
  EXPECT_TRUE(CanOpen("CLSID\\Second"));
  // The lock made anew holds read and write for the store's writers only.
  struct stat lock {};
  // lstat does not follow links, so the type and mode are those of the lock entry itself.
  ASSERT_EQ(::lstat((m_store.path() + ".lock").c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 0777, 0600u);

  fs::remove(m_store.path() + ".lock");
  fs::create_symlink(victim, m_store.path() + ".lock");
  // The save must fail before it changes the store, which is why the key can't be opened
  // afterwards.
  EXPECT_NE(SetValueA("CLSID\\Third", "3"), ERROR_SUCCESS) << "a lock that is a link is refused";
  EXPECT_EQ(FileText(victim), "precious");
  EXPECT_FALSE(CanOpen("CLSID\\Third"));
  // While the link is there every save is refused, so it has to go before the next steps can
  // write.
  fs::remove(m_store.path() + ".lock");

  ASSERT_EQ(::chmod(m_store.path().c_str(), 0600), 0);
  // Giving a file away takes root; elsewhere the owner is the saver's own and only the mode is shown.
  const bool bRoot = ::geteuid() == 0;
  // Ids other than root's own make a save that leaves the new file to root show up in the checks
  // below.
  if (bRoot) ASSERT_EQ(::chown(m_store.path().c_str(), 4321, 4322), 0);
  // A save puts a new file in the store's place, so the old file's mode and owner carry over only
  // if the save copies them.
  ASSERT_EQ(SetValueA("CLSID\\Fourth", "4"), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(m_store.path().c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so none of those may appear either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (bRoot) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }

  // Through a link: the real file is replaced, the link stays, the lock sits beside the real file.
  const std::string real = m_store.dir() + "/real/registry";
  fs::create_directories(m_store.dir() + "/real");
  // The real file starts as a copy of a valid store, so the save through the link has existing
  // content to read and replace.
  fs::copy_file(m_store.path(), real);
  const std::string link = m_store.dir() + "/link";
  fs::create_symlink(real, link);
  ::setenv("QUORVEL_REGISTRY", link.c_str(), 1);
  EXPECT_EQ(SetValueA("CLSID\\Fifth", "5"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(FileText(real).find("Fifth"), std::string::npos);
  EXPECT_TRUE(fs::exists(real + ".lock"));
  EXPECT_FALSE(fs::exists(link + ".lock"));
  ::setenv("QUORVEL_REGISTRY", m_store.path().c_str(), 1);
}

// A transaction's calls are saved once: until then another thread, reading the file, sees none of them.
TEST_F(Registry, ATransactionIsSeenWholeOrNotAtAll) {
  ASSERT_EQ(SetValueA("CLSID", "before"), ERROR_SUCCESS);
  // The check needs a thread of its own because the transaction's thread sees its own unsaved
  // changes. The join comes before the return, so the result is complete when it is read.
  const auto seenByOthers = [](const char* path) {
    bool seen = false;
    std::thread([&] { seen = CanOpen(path); }).join();
    return seen;
  };
  {
    quorvel::platform::RegistryTransaction transaction;
    // A constructor returns nothing, so whether the transaction could begin is asked here, before
    // the first write.
    ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
    ASSERT_EQ(SetValueA("CLSID\\A", "a"), ERROR_SUCCESS);
    ASSERT_EQ(SetValueA("CLSID\\B", "b"), ERROR_SUCCESS);
    EXPECT_TRUE(CanOpen("CLSID\\A")) << "the transaction reads its own changes";
    EXPECT_FALSE(seenByOthers("CLSID\\A"));
    // Commit saves what was written so far but doesn't end the transaction, which lasts to the end
    // of this block.
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
    EXPECT_TRUE(seenByOthers("CLSID\\A") && seenByOthers("CLSID\\B"));
    // This write comes after the commit and has no commit of its own. It is left for the
    // destructor to save, which the check after the block confirms.
    ASSERT_EQ(SetValueA("CLSID\\C", "c"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(seenByOthers("CLSID\\C")) << "the end of the transaction saves what is left";
}

}  // namespace
