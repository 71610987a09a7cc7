// The store file and its lock: one transaction at a time per store, a store that cannot be used left as
// it stands and explained, and the store-wide lock a RegistryTransaction holds across many calls.
#pragma once

#include <optional>
#include <string>

#include "platform/native/registry/tree.h"

namespace quorvel::platform::registry {

// Far above any store of class registrations (a few KiB), far below what reading it whole would hurt.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

// What a change returns when it found nothing to change: success, and the file is left alone.
constexpr LSTATUS kUnchanged = -1;

// Loads the store; a missing file is an empty store. A store that cannot be used is left as it stands
// and answers with its code and an error detail naming it.
LSTATUS LoadStore(const std::string& path, Store& store);
LSTATUS SaveStore(const std::string& path, const Store& store);

// Holds flock on "<store>.lock" for one transaction. flock belongs to the open file, so threads of one
// process exclude each other as well as other processes.
class StoreLock {
 public:
  StoreLock(const std::string& storePath, bool exclusive);
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();  // releases the lock
  LSTATUS status() const { return m_status; }
  bool storeMissing() const { return m_missing; }

 private:
  int m_fd = -1;
  LSTATUS m_status = ERROR_CANTREAD;
  bool m_missing = false;
};

// Whether this thread's RegistryTransaction holds the lock of the store at `path`. Calls of that thread
// on that store run under it instead of taking their own: a second flock on another descriptor of the
// same file would wait for the first for ever.
bool HeldByThisThread(const std::string& path);

template <typename Fn>
LSTATUS ReadStore(Fn&& fn) {
  const std::string path = quorvel::platform::RegistryStorePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  Store store;
  if (HeldByThisThread(path)) {
    const LSTATUS loaded = LoadStore(path, store);
    if (loaded != ERROR_SUCCESS) return loaded;
    return fn(static_cast<const Store&>(store));
  }
  StoreLock lock(path, false);
  if (lock.storeMissing()) {
    store.emplace(std::string(), Key{});
    return fn(static_cast<const Store&>(store));
  }
  if (lock.status() != ERROR_SUCCESS) return lock.status();
  const LSTATUS loaded = LoadStore(path, store);
  if (loaded != ERROR_SUCCESS) return loaded;
  return fn(static_cast<const Store&>(store));
}

// fn(store) changes the store and returns ERROR_SUCCESS to have it written; kUnchanged or an error
// leave the file as it was.
template <typename Fn>
LSTATUS ChangeStore(Fn&& fn) {
  const std::string path = quorvel::platform::RegistryStorePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  std::optional<StoreLock> lock;
  if (!HeldByThisThread(path)) {
    lock.emplace(path, true);
    if (lock->status() != ERROR_SUCCESS) return lock->status();
  }
  Store store;
  const LSTATUS loaded = LoadStore(path, store);
  if (loaded != ERROR_SUCCESS) return loaded;
  const LSTATUS changed = fn(store);
  if (changed == kUnchanged) return ERROR_SUCCESS;
  if (changed != ERROR_SUCCESS) return changed;
  return SaveStore(path, store);
}

}  // namespace quorvel::platform::registry
