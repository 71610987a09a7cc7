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

#include "platform/native/registry/types.h"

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
