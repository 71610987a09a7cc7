// HKEY_CLASSES_ROOT for native builds: a per-user store that persists across processes, the way the
// Windows registry hive does.
//
// Where it lives: the file named by the environment variable QUORVEL_REGISTRY if it is set and not
// empty; otherwise $XDG_DATA_HOME/quorvel/registry, or $HOME/.local/share/quorvel/registry. The variable
// is read on every call, so a test can point a process at a temporary store at any time.
//
// Every call is one transaction on that file. Reads take no lock and need no write access: they read
// the file whole, and a change never rewrites it in place. A change takes the store's lock (flock on
// "<store>.lock" beside the file the store's links lead to, waiting a bounded time), reads the whole
// store, changes it, writes it aside, flushes it and renames it into place, keeping the file's mode and
// owner; a RegistryTransaction makes several calls one.
// So several processes may register and unregister at once, the store is never half-written, and no
// process that can merely read the store can stop another; a key handle is just a path, and a key that
// another process deleted answers ERROR_KEY_DELETED.
// A store that can't be used is never overwritten and answers every call with a code and an error detail
// naming the store and what is wrong: ERROR_REGISTRY_CORRUPT when it was cut short, altered (its checksum
// does not match), larger than 64 MiB, nests keys deeper than 512 levels or is no store of this kind;
// ERROR_ACCESS_DENIED for a directory; ERROR_BADDB for a FIFO, device or socket.
//
// Key and value names compare without regard to ASCII case and keep the case they were created with.
// Narrow names and strings are UTF-8. String values (REG_SZ, REG_EXPAND_SZ) always come back with their
// terminator, whatever the caller stored.
#pragma once

#include <string>
#include <vector>

#include "platform/native/win_types.h"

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

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Fails with ERROR_ACCESS_DENIED while the key has subkeys, as on Windows.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the subkey with everything below it; with a null subkey, everything below hKey (the key stays).
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys come in the order of their names, compared without regard to case. lpClass and the write time
// are not kept: a class comes back empty and the time as zero.
struct FILETIME;
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
// Values come in the order they were first set.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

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
