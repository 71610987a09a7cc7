// Damaged registry stores, as a crash, a full disk, a stray editor or a hostile user leaves them. Every
// call on such a store fails with a code and an error detail that names the store and what is wrong, in
// bounded time and memory, and nothing overwrites the store.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/windows_api.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace {

namespace fs = std::filesystem;

// The store's text format: a header line, key and value lines, and an end line with the 64-bit FNV-1a
// hash of every byte before it.
std::string Sealed(const std::string& body) {
  // The hash starts at the FNV offset basis and takes in each byte by xor, then multiplication;
  // FNV-1 does it the other way round and gives other values. Reading the body as unsigned char
  // keeps a byte of 0x80 or more from being sign-extended into the upper bits. An empty body would
  // seal as "end cbf29ce484222325".
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : body) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  std::ostringstream end;
  end << "end " << std::hex;
  // A stream's width holds for the next output only, so it is set after "end " has gone out.
  // Together with the zero fill it keeps the hash at 16 digits even when its leading digits are
  // zero.
  end.width(16);
  end.fill('0');
  end << hash << "\n";
  return body + end.str();
}

// An unsealed store holding one path of `depth` keys, all named k. For depth 3, everyLevel lists
// k, k\k and k\k\k on lines of their own; without it only k\k\k appears. Listing every level makes
// the text grow with the square of the depth: 600 levels take about 360,000 bytes.
std::string Chain(int depth, bool everyLevel) {
  std::string body = "quorvel-registry 1\n";
  std::string path;
  for (int level = 0; level < depth; ++level) {
    path += level == 0 ? "k" : "\\k";
    if (everyLevel) body += "key :" + path + "\n";
  }
  if (!everyLevel) body += "key :" + path + "\n";
  return body;
}

// The valid store that several rows damage. Each parent is listed ahead of its child, so the row's
// own damage is all there is to refuse.
const std::string kHealthy = Sealed(
    "quorvel-registry 1\n"
    "key :CLSID\n"
    "key :CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\n"
    "value : 1 :Vexlan%20File%20Reader%20Filter\n");

// Binary mode keeps the bytes on disk equal to the bytes that were hashed.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// For regular files only: the buffer is sized from the file's length, and opening a FIFO here
// would wait for a writer.
std::string Contents(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One kind of damage: `make` leaves it at a path where nothing exists yet, `status` is the code
// every call must give, and `words` must occur in the error detail.
struct Row {
  const char* rule;
  std::function<void(const fs::path& store)> make;
  LSTATUS status;
  const char* words;
};

const Row kRows[] = {
    {"one byte altered: the checksum gives it away",
     [](const fs::path& p) {
       // The end line stays as it was sealed for the old text. V becomes W, so the length is
       // unchanged and only the hash can tell.
       std::string text = kHealthy;
       text[text.find("Vexlan")] = 'W';
       Write(p, text);
     },
     ERROR_REGISTRY_CORRUPT, "checksum does not match"},
    {"cut short by a crash or a full disk", [](const fs::path& p) { Write(p, kHealthy.substr(0, kHealthy.size() / 2)); },
     ERROR_REGISTRY_CORRUPT, "cut short"},
    {"the end line cut in the middle",
     [](const fs::path& p) { Write(p, kHealthy.substr(0, kHealthy.size() - 5)); }, ERROR_REGISTRY_CORRUPT,
     "cut short"},
    {"a directory where the store should be", [](const fs::path& p) { fs::create_directories(p); },
     ERROR_ACCESS_DENIED, "is a directory"},
    {"a FIFO where the store should be: refused, never waited on",
     [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ERROR_BADDB, "is a FIFO"},
    {"30,000 nested keys with a valid checksum: refused without recursion",
     [](const fs::path& p) { Write(p, Sealed(Chain(30000, false))); }, ERROR_REGISTRY_CORRUPT,
     "nests keys deeper than 512 levels"},
    {"100,000 levels in one line: refused before any of them is built",
     [](const fs::path& p) { Write(p, Sealed(Chain(100000, false))); }, ERROR_REGISTRY_CORRUPT,
     "nests keys deeper than 512 levels"},
    {"600 nested keys, each listed as this code would write them",
     [](const fs::path& p) { Write(p, Sealed(Chain(600, true))); }, ERROR_REGISTRY_CORRUPT,
     "nests keys deeper than 512 levels"},
    {"a key whose parent is not listed",
     [](const fs::path& p) { Write(p, Sealed("quorvel-registry 1\nkey :a\\b\\c\n")); }, ERROR_REGISTRY_CORRUPT,
     "parent is missing"},
    {"larger than any store: refused before it is read",
     [](const fs::path& p) {
       // The healthy text comes first, then the file is stretched with zeros to 65 MiB (68,157,440
       // bytes), so the refusal has to come from the size and not from a bad header.
       Write(p, kHealthy);
       fs::resize_file(p, 65u << 20);
     },
     ERROR_REGISTRY_CORRUPT, "more than a store holds"},
    {"not a store at all", [](const fs::path& p) { Write(p, Sealed("some other file\n")); }, ERROR_REGISTRY_CORRUPT,
     "not a registry store"},
};

// The call under test has already run as the argument `got`, so the detail fetched here is the one
// it left. The colon and space after the path matter: without them a detail about store10 would
// also match store1.
void ExpectRefused(LSTATUS got, const Row& row, const fs::path& store, const char* call) {
  SCOPED_TRACE(call);
  EXPECT_EQ(got, row.status);
  const std::string detail = GetErrorDetail(static_cast<DWORD>(got));
  EXPECT_NE(detail.find("registry store " + store.string() + ": "), std::string::npos) << detail;
  EXPECT_NE(detail.find(row.words), std::string::npos) << detail;
}

// All six calls of a row meet the same store file, one after another, so a call that changed it
// would also disturb the ones after it. The bytes are compared once, at the end.
TEST(RegistryStoreDamage, EveryDamagedStoreIsRefusedByNameAndLeftAsItIs) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  quorvel::test::Watchdog watchdog(std::chrono::seconds(120), "damaged registry stores");
  quorvel::test::TempDir dir;
  int n = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.rule);
    const fs::path store = dir.path() / ("store" + std::to_string(n++));
    ::setenv("QUORVEL_REGISTRY", store.c_str(), 1);
    row.make(store);
    // Noted before the first call. The directory and the FIFO have no contents to compare, so for
    // them only the kind of file is checked.
    const bool regular = fs::is_regular_file(store);
    const std::string before = regular ? Contents(store) : std::string();

    HKEY key = nullptr;
    ExpectRefused(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key), row, store, "open");
    // A create is the likeliest to do harm: taking an unreadable store for an empty one would
    // write a new store with just this key in it.
    ExpectRefused(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr),
                  row, store, "create");
    ExpectRefused(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID"), row, store, "delete tree");
    quorvel::platform::RegistryTree tree;
    ExpectRefused(quorvel::platform::RegistryReadTree(HKEY_CLASSES_ROOT, L"", tree), row, store, "read tree");
    {
      // The filter mapper's lists report the store's failure; an empty list would read as "no filters".
      IFilterMapper2* mapper = nullptr;
      // Creating the mapper must succeed even over a damaged store; the failure belongs to the
      // listing.
      ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                 reinterpret_cast<void**>(&mapper)),
                S_OK);
      IEnumMoniker* found = nullptr;
      // No type, merit or pin condition is set, so the query asks for filters of any kind.
      const HRESULT hr = mapper->EnumMatchingFilters(&found, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                                     FALSE, 0, nullptr, nullptr, nullptr);
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(static_cast<DWORD>(row.status)));
      EXPECT_EQ(found, nullptr);
      // HRESULT_CODE takes the Win32 code back out, so the same check serves: ERROR_ACCESS_DENIED
      // is 5, travels as 0x80070005 and comes back as 5.
      ExpectRefused(static_cast<LSTATUS>(HRESULT_CODE(hr)), row, store, "the mapper's list");
      mapper->Release();
    }
    {
      // A registration holding the whole store refuses the same way.
      quorvel::platform::RegistryTransaction transaction;
      // Beginning the transaction succeeds; the first call made within it reports the damage. Its
      // scope closes before the comparison below, so a write made on its destruction would be seen
      // too.
      ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
      ExpectRefused(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\x", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                    row, store, "create in a transaction");
    }

    EXPECT_EQ(fs::is_regular_file(store), regular);
    // Compared inside EXPECT_TRUE, so a mismatch does not print up to 65 MiB of store.
    if (regular) EXPECT_TRUE(Contents(store) == before) << "the damaged store was overwritten";
  }
  ::unsetenv("QUORVEL_REGISTRY");
  CoUninitialize();
}

// The deepest store that may be written is one that can be read back; a deeper key is refused when it
// is made, not when the store is next read.
TEST(RegistryStoreDamage, KeysDeeperThanTheLimitAreNeverWritten) {
  quorvel::test::TempDir dir;
  const fs::path store = dir.path() / "store";
  ::setenv("QUORVEL_REGISTRY", store.c_str(), 1);
  std::wstring path = L"k";
  // One k and 511 more make exactly 512 levels, the deepest path allowed.
  for (int level = 1; level < 512; ++level) path += L"\\k";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  // Relative to the open key this is one level, but counted from the root it is the 513th.
  EXPECT_EQ(RegCreateKeyExW(key, L"one-more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  quorvel::platform::RegistryTree tree;
  // Reads the whole tree from the root, which shows that the 512 levels written above pass the
  // reader's own depth check.
  EXPECT_EQ(quorvel::platform::RegistryReadTree(HKEY_CLASSES_ROOT, L"", tree), ERROR_SUCCESS);
  ::unsetenv("QUORVEL_REGISTRY");
}

}  // namespace
