// `quorvel register --default-source` and its undoing, run as a user runs them, against a temporary
// native store: the store's file after undoing is byte for byte the file before.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "module/temp_registry.h"
#include "support/command_run.h"
#include "platform/windows_api.h"

namespace quorvel::test {
namespace {

// Runs the quorvel command as a child process and judges it by exit status, printed text and the
// store it leaves. The test process itself seeds keys with SetString and inspects them with
// KeyExists and ReadString, while StoreBytes takes snapshots of the whole file. Order matters: a
// snapshot is taken just before the change, and the undoing must lead back to exactly those bytes.
// Comparing the file, not only chosen keys, also catches leftovers that no check names.
const wchar_t kMpegAudioKey[] =
    L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}\\{e436eb87-524f-11ce-9f53-0020af0ba770}";

using quorvel::test::CommandRun;

CommandRun Quorvel(const std::string& args) { return quorvel::test::RunCommand(std::string(QUORVEL_COMMAND) + " " + args); }

// Reads the file in binary mode, so no translation of line ends can hide or invent a difference.
std::string StoreBytes(const TempRegistry& store) {
  std::ifstream in(store.path(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates the key along with any missing parents. An empty name addresses the key's default value.
// A failed ASSERT leaves only this helper, and the test continues.
void SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

bool KeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  // Any failure to open counts as absence, not just a missing key.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// What a system's store holds before: the extension key naming the system's own reader, and the MPEG
// audio subtype's patterns with one more value and a subkey that the change must carry away and bring back.
void SeedSystemSettings() {
  const wchar_t kAsyncReader[] = L"{e436ebb5-524f-11ce-9f53-0020af0ba770}";
  SetString(L"Media Type\\Extensions\\.mp3", L"Source Filter", kAsyncReader);
  SetString(L"Media Type\\Extensions\\.mp3", L"Media Type", L"{e436eb83-524f-11ce-9f53-0020af0ba770}");
  SetString(L"Media Type\\Extensions\\.mpa", L"Source Filter", kAsyncReader);
  // The same text the command writes for this value, so finding it afterwards proves nothing by
  // itself; values 1 and 2 show that the key was replaced.
  SetString(kMpegAudioKey, L"0", L"0,2,ffe0,ffe0");
  SetString(kMpegAudioKey, L"1", L"0,10,ffffff00000080808080,494433000000000000");
  SetString(kMpegAudioKey, L"Source Filter", kAsyncReader);
  SetString(kMpegAudioKey, L"2", L"4,4,,12345678");
  SetString(std::wstring(kMpegAudioKey) + L"\\Note", L"", L"kept");
  // A neighbouring subtype under the same major type, there to show that the change stays within
  // the MPEG audio key.
  SetString(L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}\\{e436eb8b-524f-11ce-9f53-0020af0ba770}",
            L"Source Filter", kAsyncReader);
}

// Returns a marker text for a missing key and another for a missing value, so a failed comparison
// tells which it was. A value too long for the buffer also reads as having no value.
std::wstring ReadString(const std::wstring& key, const wchar_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return L"<no key>";
  WCHAR data[256] = {};
  // Keeps the last of the 256 zeroed elements out of the call's reach, so the text is terminated
  // even if it was stored without a null.
  DWORD cb = sizeof data - sizeof(WCHAR), type = 0;
  const LSTATUS status = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &cb);
  RegCloseKey(h);
  return status == ERROR_SUCCESS ? std::wstring(data) : L"<no value>";
}

// The test framework builds a new fixture for each test, so each one starts with its own store.
class DefaultSource : public ::testing::Test {
 protected:
  TempRegistry m_store;
};

TEST_F(DefaultSource, RegisterReplacesTheSystemSettingsAndUnregisterPutsThemBackExactly) {
  ASSERT_EQ(Quorvel("register").status, 0);
  SeedSystemSettings();
  // Taken after both the plain registration and the seeding, because undoing the default source
  // must leave the filter itself registered.
  const std::string before = StoreBytes(m_store);

  CommandRun run = Quorvel("register --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("default source for MPEG audio files"), std::string::npos) << run.output;
  EXPECT_FALSE(KeyExists(L"Media Type\\Extensions\\.mp3"));
  EXPECT_FALSE(KeyExists(L"Media Type\\Extensions\\.mpa"));
  EXPECT_TRUE(KeyExists(L"Media Type\\Extensions")) << "only the extensions' own keys go";
  EXPECT_EQ(ReadString(kMpegAudioKey, L"Source Filter"), L"{8718CD29-CD5C-421F-B19A-37DC8FBA5027}");
  EXPECT_EQ(ReadString(kMpegAudioKey, L"0"), L"0,2,ffe0,ffe0");
  // The seeded pattern covered ten bytes with a mask; the new one covers three and has an empty
  // mask field.
  EXPECT_EQ(ReadString(kMpegAudioKey, L"1"), L"0,3,,494433");
  EXPECT_EQ(ReadString(kMpegAudioKey, L"2"), L"<no value>") << "a pattern of the old key would lead to us too";
  EXPECT_FALSE(KeyExists(std::wstring(kMpegAudioKey) + L"\\Note"));
  EXPECT_EQ(ReadString(L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}\\{e436eb8b-524f-11ce-9f53-0020af0ba770}",
                       L"Source Filter"),
            L"{e436ebb5-524f-11ce-9f53-0020af0ba770}")
      << "other subtypes are not ours to touch";

  // Repeating the command must not save the new settings as if they were the system's. If it did,
  // the later undoing would bring back the filter's own values instead of the seeded ones.
  const std::string made = StoreBytes(m_store);
  run = Quorvel("register --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("nothing changed"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), made);

  run = Quorvel("unregister --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("put back"), std::string::npos) << run.output;
  // This covers what the checks above saw disappear: both extension keys, pattern 2 and the Note
  // subkey are back, and no saved copy remains in the store.
  EXPECT_EQ(StoreBytes(m_store), before);

  // With nothing left to undo, the command still succeeds and leaves the file alone.
  run = Quorvel("unregister --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("nothing changed"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), before);
}

// In a store that has no media type keys at all, undoing removes the parents the change had to create;
// a plain unregister undoes the default source as well as the registration.
TEST_F(DefaultSource, PlainUnregisterUndoesItToo) {
  ASSERT_EQ(Quorvel("register").status, 0);
  ASSERT_EQ(Quorvel("unregister").status, 0);
  // The baseline is a store that has been through one registration and its removal, so anything
  // that round leaves in the file is on both sides of the final comparison.
  const std::string unregistered = StoreBytes(m_store);

  // Run while the filter is not registered, after the unregister above.
  CommandRun run = Quorvel("register --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(KeyExists(kMpegAudioKey));
  run = Quorvel("unregister");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("put back"), std::string::npos) << run.output;
  // The top key itself must go, not only the subtype key, since nothing had created it before the
  // change.
  EXPECT_FALSE(KeyExists(L"Media Type"));
  EXPECT_EQ(StoreBytes(m_store), unregistered);
}

}  // namespace
}  // namespace quorvel::test
