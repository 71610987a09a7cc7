// The W and A registry calls: names converted (W from UTF-32, A as UTF-8), arguments checked as Windows
// checks them, and the work done by the calls on UTF-8 names (calls.cpp).
#include "platform/native/registry/registry.h"

#include <cstring>

#include "platform/native/base/string_conversion.h"
#include "platform/native/registry/calls.h"
#include "platform/native/registry/file.h"
#include "platform/native/registry/handles.h"

using namespace quorvel::platform::registry;
using quorvel::platform::WideToNarrow;

// The unnamed parameters (reserved, class, options, security attributes) have no effect. The name
// is converted inside the lambda, so that an allocation failure there also becomes
// ERROR_NOT_ENOUGH_MEMORY instead of an exception.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guarded([&]() -> LSTATUS { return CreateKey(hKey, WideArg(lpSubKey), samDesired, phkResult, lpdwDisposition); });
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guarded([&]() -> LSTATUS { return CreateKey(hKey, NarrowArg(lpSubKey), samDesired, phkResult, lpdwDisposition); });
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return Guarded([&]() -> LSTATUS { return OpenKeyPath(hKey, WideArg(lpSubKey), samDesired, phkResult); });
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return Guarded([&]() -> LSTATUS { return OpenKeyPath(hKey, NarrowArg(lpSubKey), samDesired, phkResult); });
}

// Runs without Guarded, so closing a key while cleaning up after a failure keeps that failure's
// error detail.
LSTATUS RegCloseKey(HKEY hKey) { return CloseHandleOf(hKey); }

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // A null pointer is accepted only with a zero count, which stores an empty value.
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    // Only string types are converted; other types are stored byte for byte. REG_MULTI_SZ keeps
    // its nulls because they separate its strings, where the other string types end at the first
    // one.
    std::string data = IsStringType(dwType) ? WideStringData(lpData, cbData, dwType == REG_MULTI_SZ)
                                            : std::string(reinterpret_cast<const char*>(lpData), cbData);
    return SetValue(hKey, WideArg(lpValueName), dwType, std::move(data));
  });
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    std::string data = IsStringType(dwType) ? NarrowStringData(lpData, cbData, dwType == REG_MULTI_SZ)
                                            : std::string(reinterpret_cast<const char*>(lpData), cbData);
    return SetValue(hKey, NarrowArg(lpValueName), dwType, std::move(data));
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  // The flag asks for string data in wide form; RegQueryValueExA passes false for the same stored
  // value.
  return Guarded([&]() -> LSTATUS { return QueryValue(hKey, WideArg(lpValueName), true, lpType, lpData, lpcbData); });
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return Guarded([&]() -> LSTATUS { return QueryValue(hKey, NarrowArg(lpValueName), false, lpType, lpData, lpcbData); });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guarded([&]() -> LSTATUS {
    std::string path;
    REGSAM access = 0;
    const LSTATUS status = Resolve(hKey, path, access);
    if (status != ERROR_SUCCESS) return status;
    // Handle and access are settled before ChangeStore, so a refused call neither waits for the
    // store's lock nor reads the file.
    if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = WideArg(lpValueName);
    return ChangeStore([&](Store& store) -> LSTATUS {
      Key* key = FindKey(store, path);
      // A handle holds only a path, so the key may have been deleted, even by another process,
      // since it was opened.
      if (key == nullptr) return ERROR_KEY_DELETED;
      const std::string folded = Fold(name);
      for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (Fold(it->name) == folded) {
          // The erase invalidates the iterator, so the loop must end here.
          key->values.erase(it);
          return ERROR_SUCCESS;
        }
      }
      // An error rather than success also tells ChangeStore not to write the file.
      return ERROR_FILE_NOT_FOUND;
    });
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS { return DeleteKey(hKey, WideToNarrow(lpSubKey)); });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // The null check must come first: DeleteKey takes a std::string, which can't be built from a
  // null pointer.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS { return DeleteKey(hKey, lpSubKey); });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  // The pointer is passed on unconverted, so DeleteTree can still tell a null subkey from an empty
  // one.
  return Guarded([&]() -> LSTATUS { return DeleteTree(hKey, lpSubKey); });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    std::string path;
    REGSAM access = 0;
    const LSTATUS status = Resolve(hKey, path, access);
    if (status != ERROR_SUCCESS) return status;
    if ((access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    std::string name;
    // Each call lists the children afresh; nothing is remembered between calls, so keys added or
    // deleted during an enumeration can shift the indexes.
    const LSTATUS found = ReadStore([&](const Store& store) -> LSTATUS {
      if (FindKey(store, path) == nullptr) return ERROR_KEY_DELETED;
      const std::vector<const Key*> children = Children(store, path);
      // With three children, indexes 0 to 2 answer and 3 ends the enumeration; a key with none
      // ends it at 0.
      if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
      const std::string& full = children[dwIndex]->path;
      // Keeps the last component: for "CLSID\Widget" rfind gives 5 and the name starts at 6, while
      // a path without a backslash is taken whole. The name is copied because outside a
      // transaction the store is gone once ReadStore returns.
      name = full.substr(full.rfind('\\') == std::string::npos ? 0 : full.rfind('\\') + 1);
      return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS) return found;
    const LSTATUS copied = CopyName(name, lpName, lpcchName);
    if (copied != ERROR_SUCCESS) return copied;
    // No class is reported, so the caller gets an empty string of length 0. A buffer of zero
    // characters has no room even for the terminator and is left alone.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
      lpClass[0] = L'\0';
      *lpcchClass = 0;
    }
    // The time is reported as zero; 8 is the size of a FILETIME, two 32-bit halves.
    if (lpftLastWriteTime != nullptr) std::memset(lpftLastWriteTime, 0, 8);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
  // lpcbData carries the buffer's size, so a data buffer without it can't be filled within bounds.
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    std::string path;
    REGSAM access = 0;
    const LSTATUS status = Resolve(hKey, path, access);
    if (status != ERROR_SUCCESS) return status;
    if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    Value value;
    const LSTATUS found = ReadStore([&](const Store& store) -> LSTATUS {
      const Key* key = FindKey(store, path);
      if (key == nullptr) return ERROR_KEY_DELETED;
      if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
      // The index is the value's place in the key's vector, and RegDeleteValueW closes the gap it
      // leaves. With values a, b and c, deleting a at 0 and then asking for 1 gives c and skips b;
      // deleting from the highest index down avoids this.
      value = key->values[dwIndex];
      return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS) return found;
    // The name goes out first: if CopyName fails, the type and data outputs are still untouched.
    const LSTATUS copied = CopyName(value.name, lpValueName, lpcchValueName);
    if (copied != ERROR_SUCCESS) return copied;
    return HandOut(QueryBytes(value, true), value.type, lpType, lpData, lpcbData);
  });
}
