// The store file and its lock: one change at a time per store, readers that never wait, a store that
// cannot be used left as it stands and explained, and the store-wide lock a RegistryTransaction holds
// across many calls.
#pragma once

#include <string>

#include "platform/native/registry/tree.h"

namespace quorvel::platform::registry {

// Far above any store of class registrations (a few KiB), far below what reading it whole would hurt.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

// What a change returns when it found nothing to change: success, and the file is left alone.
constexpr LSTATUS kUnchanged = -1;

// Loads the store; a missing file is an empty store. A store that cannot be used is left as it stands
// and answers with its code and an error detail naming it. Reading takes no lock and needs no write
// access: a save replaces the file by a rename, so a reader sees the old store or the new one, whole.
LSTATUS LoadStore(const std::string& path, Store& store);
// Writes the store aside and renames it over the file at `resolved` (ResolveStorePath), keeping the
// file's mode and owner; the new file is flushed before the rename and the folder after it.
LSTATUS SaveStore(const std::string& path, const std::string& resolved, const Store& store);

// The file a change writes: the store path with its symbolic links followed, so that the lock and the
// file written aside sit beside the real store and the rename replaces it, not the link. Creates the
// store's folder when it is missing.
LSTATUS ResolveStorePath(const std::string& path, std::string& resolved);

// How long a change waits for another process's lock before it gives up and names the holder; the
// environment variable (milliseconds) shortens it for tests.
constexpr unsigned kLockWaitMilliseconds = 10000;
inline constexpr const char kLockWaitVariable[] = "QUORVEL_REGISTRY_LOCK_WAIT_MS";

// Holds flock on "<store>.lock" (beside the resolved store) for one change. flock belongs to the open
// file, so threads of one process exclude each other as well as other processes. The lock file is
// opened without following a link and created exclusively, with read and write only for those who may
// write the store; a lock held past the wait gives up with ERROR_CANTWRITE and a detail that names the
// store, the lock file and, where the system tells, the process holding it.
class StoreLock {
 public:
  StoreLock(const std::string& path, const std::string& resolved);
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();  // releases the lock
  LSTATUS status() const { return m_status; }

 private:
  int m_fd = -1;
  LSTATUS m_status = ERROR_CANTWRITE;
};

// Whether this thread's RegistryTransaction holds the lock of the store at `path`. Calls of that thread
// on that store run under it instead of taking their own: a second flock on another descriptor of the
// same file would wait for the first for ever.
bool HeldByThisThread(const std::string& path);
// The store this thread's transaction holds, read on first use and kept in memory until the
// transaction ends: its calls change that copy and the outermost transaction saves it once, so other
// processes see all of its changes or none. Null, with the store's failure in status, when it cannot be
// read.
Store* HeldStore(LSTATUS& status);
// Marks the held store changed, to be saved when the transaction commits.
void HeldStoreChanged();

template <typename Fn>
LSTATUS ReadStore(Fn&& fn) {
  const std::string path = quorvel::platform::RegistryStorePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (HeldByThisThread(path)) {
    LSTATUS status = ERROR_SUCCESS;
    const Store* held = HeldStore(status);
    if (held == nullptr) return status;
    return fn(*held);
  }
  Store store;
  const LSTATUS loaded = LoadStore(path, store);
  if (loaded != ERROR_SUCCESS) return loaded;
  return fn(static_cast<const Store&>(store));
}

// fn(store) changes the store and returns ERROR_SUCCESS to have it written; kUnchanged or an error
// leave the store as it was.
template <typename Fn>
LSTATUS ChangeStore(Fn&& fn) {
  const std::string path = quorvel::platform::RegistryStorePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (HeldByThisThread(path)) {
    LSTATUS status = ERROR_SUCCESS;
    Store* held = HeldStore(status);
    if (held == nullptr) return status;
    // A call that fails half-way leaves the transaction's copy as it was.
    Store changed = *held;
    status = fn(changed);
    if (status == kUnchanged) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    *held = std::move(changed);
    HeldStoreChanged();
    return ERROR_SUCCESS;
  }
  std::string resolved;
  const LSTATUS found = ResolveStorePath(path, resolved);
  if (found != ERROR_SUCCESS) return found;
  StoreLock lock(path, resolved);
  if (lock.status() != ERROR_SUCCESS) return lock.status();
  Store store;
  const LSTATUS loaded = LoadStore(path, store);
  if (loaded != ERROR_SUCCESS) return loaded;
  const LSTATUS changed = fn(store);
  if (changed == kUnchanged) return ERROR_SUCCESS;
  if (changed != ERROR_SUCCESS) return changed;
  return SaveStore(path, resolved, store);
}

}  // namespace quorvel::platform::registry
