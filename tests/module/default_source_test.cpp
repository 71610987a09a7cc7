// `quorvel register --default-source` and its undoing, run as a user runs them, against a temporary
// native store: the store's file after undoing is byte for byte the file before, whether the command or
// the module's own DllUnregisterServer undoes it, and however many processes race at it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  const std::string before = StoreBytes(m_store);

  CommandRun run = Quorvel("register --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("default source for MPEG audio files"), std::string::npos) << run.output;
  EXPECT_FALSE(KeyExists(L"Media Type\\Extensions\\.mp3"));
  EXPECT_FALSE(KeyExists(L"Media Type\\Extensions\\.mpa"));
  EXPECT_TRUE(KeyExists(L"Media Type\\Extensions")) << "only the extensions' own keys go";
  // The filter's default-source class, registered beside it.
  EXPECT_EQ(ReadString(kMpegAudioKey, L"Source Filter"), L"{4C2B79EE-CE07-4DEF-BA3F-EF899BE4E6B0}");
  EXPECT_TRUE(KeyExists(L"CLSID\\{4C2B79EE-CE07-4DEF-BA3F-EF899BE4E6B0}\\InprocServer32"));
  EXPECT_NE(ReadString(kMpegAudioKey, L"2"), L"4,4,,12345678") << "a pattern of the old key would lead to us too";
  EXPECT_FALSE(KeyExists(std::wstring(kMpegAudioKey) + L"\\Note"));
  EXPECT_EQ(ReadString(L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}\\{e436eb8b-524f-11ce-9f53-0020af0ba770}",
                       L"Source Filter"),
            L"{e436ebb5-524f-11ce-9f53-0020af0ba770}")
      << "other subtypes are not ours to touch";

  const std::string made = StoreBytes(m_store);
  run = Quorvel("register --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("nothing changed"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), made);

  run = Quorvel("unregister --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("put back"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), before);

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

// The patterns under the MPEG audio subtype's key, matched as a graph builder matches them against a
// file's first bytes: "offset,length,mask,bytes" (an empty mask is all ones), every group of one value
// matching, any one value enough.
bool PatternsMatch(const std::vector<unsigned char>& file) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kMpegAudioKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  bool matched = false;
  for (int i = 0; !matched; ++i) {
    WCHAR data[256] = {};
    DWORD cb = sizeof data - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(h, std::to_wstring(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &cb) !=
        ERROR_SUCCESS) {
      break;
    }
    std::vector<std::string> fields;
    std::string field;
    for (const WCHAR* p = data; *p != L'\0'; ++p) {
      if (*p == L',') {
        fields.push_back(field);
        field.clear();
      } else {
        field.push_back(static_cast<char>(*p));
      }
    }
    fields.push_back(field);
    bool all = fields.size() % 4 == 0;
    for (size_t g = 0; all && g + 3 < fields.size(); g += 4) {
      const size_t offset = std::stoul(fields[g]), length = std::stoul(fields[g + 1]);
      for (size_t b = 0; all && b < length; ++b) {
        const auto hex = [&](const std::string& text) {
          return static_cast<unsigned>(std::stoul(text.substr(b * 2, 2), nullptr, 16));
        };
        const unsigned mask = fields[g + 2].empty() ? 0xFF : hex(fields[g + 2]);
        all = offset + b < file.size() && (file[offset + b] & mask) == (hex(fields[g + 3]) & mask);
      }
    }
    matched = all;
  }
  RegCloseKey(h);
  return matched;
}

// Every version and layer, with and without CRC: the patterns take a file that begins with a frame
// exactly when the filter offers a type for it (every MPEG-1 layer, Layer III of MPEG-2 and 2.5), so
// MPEG-2 and 2.5 Layers I and II keep the system's source; every tagged file is ours to try.
TEST_F(DefaultSource, ThePatternsTakeTheFramesTheFilterPlaysAndNoOthers) {
  ASSERT_EQ(Quorvel("register --default-source").status, 0);
  struct Row {
    const char* name;
    unsigned version;  // the header's two version bits
    bool ours[4];      // by the layer bits 00 (reserved), 01 (III), 10 (II), 11 (I)
  };
  const Row rows[] = {
      {"MPEG-1", 3, {true, true, true, true}},
      {"MPEG-2", 2, {false, true, false, false}},
      {"MPEG-2.5", 0, {false, true, false, false}},
  };
  for (const Row& row : rows) {
    for (unsigned layer = 1; layer < 4; ++layer) {
      for (unsigned crc = 0; crc < 2; ++crc) {
        const auto second = static_cast<unsigned char>(0xE0 | row.version << 3 | layer << 1 | crc);
        EXPECT_EQ(PatternsMatch({0xFF, second, 0x90, 0x00}), row.ours[layer])
            << row.name << ", layer bits " << layer << ", byte " << std::hex << unsigned(second);
      }
    }
  }
  EXPECT_TRUE(PatternsMatch({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(PatternsMatch({'R', 'I', 'F', 'F'}));
  EXPECT_FALSE(PatternsMatch({0xFF, 0x1B}));  // no frame sync
}

// What an uninstaller runs: regsvr32 /u, the module's own DllUnregisterServer, puts back what
// --default-source replaced before the class goes, so the system's source plays the files again.
TEST_F(DefaultSource, DllUnregisterServerPutsTheSystemSourceBack) {
  ASSERT_EQ(Quorvel("register").status, 0);
  SeedSystemSettings();
  ASSERT_EQ(Quorvel("unregister").status, 0);
  const std::string before = StoreBytes(m_store);
  ASSERT_EQ(Quorvel("register --default-source").status, 0);
  ASSERT_EQ(ReadString(kMpegAudioKey, L"Source Filter"), L"{4C2B79EE-CE07-4DEF-BA3F-EF899BE4E6B0}");

  HMODULE module = LoadLibraryA(QUORVEL_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_NE(unregister, nullptr);
  EXPECT_EQ(unregister(), S_OK);
  FreeLibrary(module);
  EXPECT_EQ(ReadString(kMpegAudioKey, L"Source Filter"), L"{e436ebb5-524f-11ce-9f53-0020af0ba770}");
  EXPECT_EQ(StoreBytes(m_store), before);
}

// A change made by an earlier release, whose copy sits at HKEY_CLASSES_ROOT\Quorvel.DefaultSource, is
// still put back by unregister; a copy there that our keys do not stand over is left alone.
TEST_F(DefaultSource, ACopyKeptByAnEarlierReleaseIsPutBack) {
  ASSERT_EQ(Quorvel("register").status, 0);
  SeedSystemSettings();
  const std::string before = StoreBytes(m_store);
  ASSERT_EQ(Quorvel("register --default-source").status, 0);
  const std::wstring copy = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\DefaultSource";
  quorvel::platform::RegistryTree tree;
  ASSERT_EQ(quorvel::platform::RegistryReadTree(HKEY_CLASSES_ROOT, copy.c_str(), tree), ERROR_SUCCESS);
  ASSERT_EQ(quorvel::platform::RegistryReplaceTree(HKEY_CLASSES_ROOT, L"Quorvel.DefaultSource", tree), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, copy.c_str()), ERROR_SUCCESS);

  CommandRun run = Quorvel("unregister --default-source");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("put back"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), before);

  ASSERT_EQ(quorvel::platform::RegistryReplaceTree(HKEY_CLASSES_ROOT, L"Quorvel.DefaultSource", tree), ERROR_SUCCESS);
  const std::string stray = StoreBytes(m_store);
  run = Quorvel("unregister --default-source");
  EXPECT_NE(run.output.find("nothing changed"), std::string::npos) << run.output;
  EXPECT_EQ(StoreBytes(m_store), stray) << "the system's keys are not ours to overwrite";
}

// The key lines of the store file under a path, with their values: the store's own text of a subtree.
std::string SubtreeText(const std::string& store, const std::string& top) {
  std::string out;
  bool inside = false;
  std::istringstream lines(store);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("key :", 0) == 0) inside = line.compare(5, top.size(), top) == 0;
    if (inside) out += line + "\n";
  }
  return out;
}

struct RaceOutcome {
  int made = 0;     // commands that said they made the change
  int putBack = 0;  // commands that said they put the system's keys back
};

// kProcesses commands at once, each running the given forms in its own order, several rounds; every one
// ends well, or fails only as a race may make it: the filter unregistered between registering and the
// change.
RaceOutcome Race(const std::vector<const char*>& forms) {
  constexpr int kProcesses = 8, kRounds = 6;
  std::vector<std::vector<CommandRun>> runs(kProcesses);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) {
    threads.emplace_back([&, p] {
      for (int r = 0; r < kRounds; ++r) runs[p].push_back(Quorvel(forms[(p + r * (p % 3 + 1)) % forms.size()]));
    });
  }
  for (std::thread& t : threads) t.join();
  RaceOutcome outcome;
  for (const auto& list : runs) {
    for (const CommandRun& run : list) {
      outcome.made += run.output.find("what it replaced is kept") != std::string::npos;
      outcome.putBack += run.output.find("put back as it was") != std::string::npos;
      const bool bRaced = run.output.find("the filter is not registered") != std::string::npos;
      EXPECT_TRUE(run.status == 0 || (run.status == 1 && bRaced)) << run.output;
    }
  }
  return outcome;
}

// Eight processes at once. The store's transaction makes each change whole: afterwards the media type
// keys are either the system's (no copy kept) or ours over a copy of the system's, and a copy is kept
// only while the class is registered. With the filter staying registered, the commands that said they
// made the change outnumber the ones that said they put it back by exactly the change still in place (a
// plain unregister's module may put back a change made after its command looked, without a word, so the
// count is taken without it). A plain unregister at the end brings back the system's keys.
TEST_F(DefaultSource, EightProcessesRacingLeaveAWholeStoreAndTrueMessages) {
  ASSERT_EQ(Quorvel("register").status, 0);
  SeedSystemSettings();
  ASSERT_EQ(Quorvel("unregister").status, 0);
  const std::string system = SubtreeText(StoreBytes(m_store), "Media Type");
  ASSERT_EQ(Quorvel("register --default-source").status, 0);
  const std::string ours = SubtreeText(StoreBytes(m_store), "Media Type");
  ASSERT_EQ(Quorvel("unregister --default-source").status, 0);
  ASSERT_EQ(SubtreeText(StoreBytes(m_store), "Media Type"), system);
  const std::wstring kCopy = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\DefaultSource";
  const std::wstring kServer = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\InprocServer32";

  const RaceOutcome counted = Race({"register --default-source", "unregister --default-source"});
  bool bKept = KeyExists(kCopy);
  EXPECT_EQ(counted.made - counted.putBack, bKept ? 1 : 0) << counted.made << " made, " << counted.putBack << " put back";
  EXPECT_EQ(SubtreeText(StoreBytes(m_store), "Media Type"), bKept ? ours : system);

  Race({"register", "register --default-source", "unregister", "unregister --default-source"});
  bKept = KeyExists(kCopy);
  EXPECT_EQ(SubtreeText(StoreBytes(m_store), "Media Type"), bKept ? ours : system);
  if (bKept) EXPECT_TRUE(KeyExists(kServer)) << "a copy kept for a class that is gone";

  ASSERT_EQ(Quorvel("register").status, 0);
  ASSERT_EQ(Quorvel("unregister").status, 0);
  EXPECT_EQ(SubtreeText(StoreBytes(m_store), "Media Type"), system);
}

}  // namespace
}  // namespace quorvel::test
