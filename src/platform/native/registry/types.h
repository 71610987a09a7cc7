// What the registry calls and the store beneath them share: the handle, access and value-type names, the
// whole-tree form of a key, the transaction and the store's location (see registry.h for how they behave).
#pragma once

#include <string>
#include <vector>

#include "platform/native/base/win_types.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

namespace quorvel::platform {

// The environment variable that names the store file.
inline constexpr const char kRegistryStoreVariable[] = "QUORVEL_REGISTRY";

// A key with its values and subkeys, for reading or writing a whole subtree in one transaction.
// String data is in the W calls' form: WCHARs, terminator optional.
struct RegistryValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
struct RegistryTree {
  std::wstring name;  // the key's own name (last component); ignored for the tree's top
  std::vector<RegistryValue> values;
  std::vector<RegistryTree> subkeys;
};

// Replaces the key lpSubKey under hKey, with everything below it, by tree, as one change that other
// processes see whole or not at all. Missing parents are created.
LSTATUS RegistryReplaceTree(HKEY hKey, LPCWSTR lpSubKey, const RegistryTree& tree);
// Reads the key lpSubKey under hKey with everything below it from one snapshot of the store;
// ERROR_FILE_NOT_FOUND when it doesn't exist.
LSTATUS RegistryReadTree(HKEY hKey, LPCWSTR lpSubKey, RegistryTree& tree);

// Holds the store-wide lock from construction to destruction, so that every call this thread makes in
// between is one change that other processes see whole or not at all: a registration beside an
// unregistration leaves the filter registered or absent, never its mapper entry without its class key.
// Its calls change a copy of the store in memory, which Commit or the end of the outermost transaction
// saves once. Other threads and processes that change the store wait for it (a bounded time); readers
// never do, and see the store as it was before the transaction until it is saved. Transactions nest; the outermost one holds the lock. The
// store is the one named when the outermost began.
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;
  // ERROR_SUCCESS while the lock is held; otherwise why not (the calls then take their own locks).
  LSTATUS Status() const { return m_status; }
  // Saves the transaction's changes now and says whether that worked (an inner transaction leaves it
  // to the outermost); the outermost one's end saves what is left unsaved, without a word.
  LSTATUS Commit();

 private:
  LSTATUS m_status = ERROR_SUCCESS;
};

// The store file the next call will use (see the top of this file); empty when neither the variable
// nor HOME is set, in which case every call fails with ERROR_PATH_NOT_FOUND.
std::string RegistryStorePath();

}  // namespace quorvel::platform
