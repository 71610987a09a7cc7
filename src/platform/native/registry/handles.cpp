/*
 * Hands out the address of a heap record as an open key's handle. NewHandle enters the record in a
 * set, Resolve copies its path and access out, and CloseHandleOf removes and frees it. One mutex
 * guards the set.
 */
#include "platform/native/registry/handles.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace quorvel::platform::registry {
namespace {

struct OpenKey {
  std::string path;
  REGSAM access;
};

std::mutex g_handleLock;

std::unordered_set<OpenKey*>& LiveHandles() {
  static std::unordered_set<OpenKey*> handles;
  return handles;
}

}  // namespace

LSTATUS Resolve(HKEY hKey, std::string& path, REGSAM& access) {
  // The root has no record; its empty path is the key an empty store starts with.
  if (hKey == HKEY_CLASSES_ROOT) {
    path.clear();
    access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto* key = static_cast<OpenKey*>(hKey);
  // Membership is tested before key is dereferenced, and the lock is held until the copies are
  // made, so a concurrent close can't free the record midway.
  if (hKey == nullptr || LiveHandles().count(key) == 0) return ERROR_INVALID_HANDLE;
  path = key->path;
  access = key->access;
  return ERROR_SUCCESS;
}

LSTATUS NewHandle(const std::string& path, REGSAM access, PHKEY result) {
  auto* key = new (std::nothrow) OpenKey{path, access};
  if (key == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> guard(g_handleLock);
  LiveHandles().insert(key);
  *result = key;
  return ERROR_SUCCESS;
}

LSTATUS CloseHandleOf(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  auto* key = static_cast<OpenKey*>(hKey);
  {
    std::lock_guard<std::mutex> guard(g_handleLock);
    if (hKey == nullptr || LiveHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

}  // namespace quorvel::platform::registry
