// The registry calls on UTF-8 names, each one transaction on the store; the W and A entry points
// (registry.cpp) convert their names and forward here.
#pragma once

#include <stdexcept>
#include <new>
#include <string>
#include <vector>

#include "platform/native/base/error_detail.h"
#include "platform/native/registry/tree.h"

namespace quorvel::platform::registry {

// Joins a subkey (components separated by '\', one trailing '\' allowed) onto a key's path.
LSTATUS JoinPath(const std::string& base, const std::string& subKey, std::string& out);
std::string WideArg(LPCWSTR s);
std::string NarrowArg(LPCSTR s);
// String data up to its first terminator (or its whole length).
std::string WideStringData(const BYTE* data, DWORD cb, bool keepNulls);
std::string NarrowStringData(const BYTE* data, DWORD cb, bool keepNulls);
// The bytes a query hands out for a stored value.
std::string QueryBytes(const Value& value, bool wide);
LSTATUS HandOut(const std::string& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS CreateKey(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult,
                  LPDWORD lpdwDisposition);
LSTATUS OpenKeyPath(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult);
LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD type, std::string data);
LSTATUS QueryValue(HKEY hKey, const std::string& name, bool wide, LPDWORD lpType, LPBYTE lpData,
                   LPDWORD lpcbData);
LSTATUS DeleteKey(HKEY hKey, const std::string& subKey);
LSTATUS DeleteTree(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS CopyName(const std::string& name, LPWSTR lpName, LPDWORD lpcchName);
std::string ValueData(DWORD type, const std::vector<BYTE>& data);
LSTATUS AddTree(Store& store, const std::string& path, const quorvel::platform::RegistryTree& tree);
void ReadTree(const Store& store, const Key& key, quorvel::platform::RegistryTree& tree);

// No exception leaves the registry calls: the containers' allocation failures become the Windows error.
template <typename Fn>
LSTATUS Guarded(Fn&& fn) noexcept {
  // A note left by an earlier call must not explain this one's failure.
  ClearErrorDetail();
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace quorvel::platform::registry
