#include "platform/native/registry/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/native/base/error_detail.h"
#include "platform/native/registry/text.h"

namespace quorvel::platform::registry {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Records why the store at `path` cannot be used, in words that name it, beside the code returned.
LSTATUS StoreError(LSTATUS status, const std::string& path, const std::string& what) {
  SetErrorDetail(static_cast<DWORD>(status), "registry store " + path + ": " + what);
  return status;
}

std::string KindOfNonRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// The store-wide lock a RegistryTransaction of this thread holds, and the store it was taken for. Calls
// of that thread on that store run under it instead of taking their own: a second flock on another
// descriptor of the same file would wait for the first for ever.
struct HeldTransaction {
  std::string path;
  std::string resolved;
  Store store;
  bool loaded = false;
  bool changed = false;
  StoreLock* pLock = nullptr;
  int depth = 0;
  LSTATUS status = ERROR_SUCCESS;  // why the outermost transaction holds no lock
};

thread_local HeldTransaction t_transaction;

LSTATUS MakeDirectories(const std::string& path, const std::string& dir) {
  if (dir.empty()) return ERROR_SUCCESS;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ERROR_SUCCESS;
    return StoreError(ERROR_PATH_NOT_FOUND, path, "its folder " + dir + " is not a folder");
  }
  const std::size_t cut = dir.rfind('/');
  if (cut != std::string::npos && cut != 0) {
    const LSTATUS status = MakeDirectories(path, dir.substr(0, cut));
    if (status != ERROR_SUCCESS) return status;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    return StoreError(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND, path,
                      "its folder " + dir + " cannot be created (" + std::strerror(error) + ")");
  }
  return ERROR_SUCCESS;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return std::string(".");
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Read and write for each class of user (owner, group, others) that may write the store: the lock is for
// writers, and one that every reader could hold would let any of them stop every change.
mode_t LockModeFor(mode_t storeMode) {
  mode_t mode = 0;
  if ((storeMode & S_IWUSR) != 0) mode |= S_IRUSR | S_IWUSR;
  if ((storeMode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((storeMode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode == 0 ? (S_IRUSR | S_IWUSR) : mode;
}

constexpr mode_t kNewStoreMode = 0644;

// Who holds a flock on the file (device and inode), from the kernel's table of locks; 0 when it
// doesn't say.
long LockHolder(const struct stat& st) {
  FileDescriptor fd(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > (1u << 20)) break;
  }
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the major and minor in hex, the inode in decimal.
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? text.size() : eol + 1;
    if (line.find(" FLOCK ") == std::string::npos || line.find("->") != std::string::npos) continue;
    const std::size_t where = line.find(wanted);
    if (where == std::string::npos) continue;
    const std::size_t pidEnd = line.find_last_not_of(' ', where);
    const std::size_t pidStart = line.find_last_of(' ', pidEnd);
    return std::strtol(line.c_str() + pidStart + 1, nullptr, 10);
  }
  return 0;
}

unsigned LockWaitMilliseconds() {
  const char* chosen = std::getenv(kLockWaitVariable);
  if (chosen == nullptr || chosen[0] == '\0') return kLockWaitMilliseconds;
  char* end = nullptr;
  const unsigned long value = std::strtoul(chosen, &end, 10);
  if (*end != '\0' || value > kLockWaitMilliseconds) return kLockWaitMilliseconds;
  return static_cast<unsigned>(value);
}

}  // namespace

LSTATUS ResolveStorePath(const std::string& path, std::string& resolved) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      const int error = errno;
      return StoreError(ERROR_CANTWRITE, path,
                        std::string("cannot be followed to its file (") + std::strerror(error) + ")");
    }
    resolved = real;
    std::free(real);
    return ERROR_SUCCESS;
  }
  if (errno != ENOENT) {
    return StoreError(ERROR_CANTWRITE, path, std::string("cannot be examined (") + std::strerror(errno) + ")");
  }
  const std::string dir = DirectoryOf(path);
  const LSTATUS made = MakeDirectories(path, dir);
  if (made != ERROR_SUCCESS) return made;
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) {
    return StoreError(ERROR_PATH_NOT_FOUND, path,
                      "its folder " + dir + " cannot be followed (" + std::strerror(errno) + ")");
  }
  resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + NameOf(path);
  std::free(real);
  return ERROR_SUCCESS;
}

StoreLock::StoreLock(const std::string& path, const std::string& resolved) {
  const std::string lockPath = resolved + ".lock";
  struct stat storeStat {};
  const mode_t lockMode = ::stat(resolved.c_str(), &storeStat) == 0 ? LockModeFor(storeStat.st_mode)
                                                                       : LockModeFor(kNewStoreMode);
  // Open the lock that is there, or create it where none is; never through a link, so a link planted in
  // its place cannot make us create or truncate another file.
  for (int attempt = 0; m_fd < 0 && attempt < 8; ++attempt) {
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd >= 0 || errno != ENOENT) break;
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockMode);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    const int error = errno;
    const std::string why = error == ELOOP ? "is a symbolic link" : std::strerror(error);
    m_status = StoreError(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE, path,
                          "its lock " + lockPath + " cannot be opened (" + why + ")");
    return;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_status = StoreError(ERROR_CANTWRITE, path, "its lock " + lockPath + " is not a regular file");
    return;
  }
  // A lock made before its mode was kept to the store's writers.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != lockMode) ::fchmod(m_fd, lockMode);
  const unsigned waitMs = LockWaitMilliseconds();
  timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (unsigned pause = 1;;) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      m_status = StoreError(ERROR_CANTWRITE, path,
                            "its lock " + lockPath + " cannot be taken (" + std::strerror(errno) + ")");
      return;
    }
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsedMs =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (elapsedMs >= waitMs) {
      const long holder = LockHolder(st);
      const std::string who = holder > 0 ? "process " + std::to_string(holder) : "another process";
      m_status = StoreError(ERROR_CANTWRITE, path,
                            "is locked by " + who + " (" + lockPath + ") for more than " +
                                std::to_string(waitMs) + " ms");
      return;
    }
    const timespec sleep{0, static_cast<long>(pause) * 1000000L};
    ::nanosleep(&sleep, nullptr);
    if (pause < 32) pause *= 2;
  }
  m_status = ERROR_SUCCESS;
}

StoreLock::~StoreLock() {
  if (m_fd >= 0) ::close(m_fd);
}

LSTATUS LoadStore(const std::string& path, Store& store) {
  // Without blocking: a FIFO in the store's place must not hold the call until someone writes it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) {
      store.clear();
      store.emplace(std::string(), Key{});
      return ERROR_SUCCESS;
    }
    if (error == EACCES) return StoreError(ERROR_ACCESS_DENIED, path, "cannot be read (access denied)");
    return StoreError(ERROR_CANTREAD, path, std::string("cannot be opened (") + std::strerror(error) + ")");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return StoreError(ERROR_CANTREAD, path, std::string("cannot be examined (") + std::strerror(errno) + ")");
  }
  if (!S_ISREG(st.st_mode)) {
    return StoreError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BADDB, path, KindOfNonRegular(st.st_mode));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes) {
    return StoreError(ERROR_REGISTRY_CORRUPT, path,
                      "is " + std::to_string(st.st_size) + " bytes, more than a store holds (" +
                          std::to_string(kMaxStoreBytes) + ")");
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return StoreError(ERROR_CANTREAD, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (text.size() + static_cast<std::size_t>(got) > kMaxStoreBytes) {
      return StoreError(ERROR_REGISTRY_CORRUPT, path, "grew past " + std::to_string(kMaxStoreBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string why = Parse(text, store);
  if (!why.empty()) return StoreError(ERROR_REGISTRY_CORRUPT, path, why);
  return ERROR_SUCCESS;
}

LSTATUS SaveStore(const std::string& path, const std::string& resolved, const Store& store) {
  const std::string text = Serialize(store);
  struct stat old {};
  const bool existed = ::stat(resolved.c_str(), &old) == 0;
  const std::string aside = resolved + ".new";
  const auto fail = [&](const std::string& what, int error) {
    ::unlink(aside.c_str());
    return StoreError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE, path,
                      what + " (" + std::strerror(error) + ")");
  };
  // Only the lock's holder writes aside; a file left there by a change that died, or anything planted in
  // its place, is removed (unlink never follows a link) and the file made anew, exclusively.
  int raw = -1;
  for (int attempt = 0; raw < 0 && attempt < 8; ++attempt) {
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + aside, errno);
    raw = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return fail("cannot write " + aside, errno);
  }
  if (raw < 0) return fail("cannot write " + aside, EEXIST);
  {
    FileDescriptor fd(raw);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail("cannot write " + aside, errno);
      }
      done += static_cast<std::size_t>(put);
    }
    // The store keeps its owner and its mode; a new one is readable by all and written by its owner.
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return fail("cannot examine " + aside, errno);
    if (existed && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      return fail("cannot be saved with its owner " + std::to_string(old.st_uid) + ":" + std::to_string(old.st_gid),
                  errno);
    }
    if (::fchmod(fd.get(), existed ? (old.st_mode & 07777) : kNewStoreMode) != 0) {
      return fail("cannot be saved with its mode", errno);
    }
    if (::fsync(fd.get()) != 0) return fail("cannot flush " + aside, errno);
  }
  if (::rename(aside.c_str(), resolved.c_str()) != 0) return fail("cannot be replaced by " + aside, errno);
  // The rename itself on disk: without it a crash can bring back the old store after success was said.
  FileDescriptor dir(::open(DirectoryOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return ERROR_SUCCESS;
}

bool HeldByThisThread(const std::string& path) {
  return t_transaction.pLock != nullptr && t_transaction.path == path;
}

Store* HeldStore(LSTATUS& status) {
  if (!t_transaction.loaded) {
    status = LoadStore(t_transaction.path, t_transaction.store);
    if (status != ERROR_SUCCESS) return nullptr;
    t_transaction.loaded = true;
  }
  status = ERROR_SUCCESS;
  return &t_transaction.store;
}

void HeldStoreChanged() { t_transaction.changed = true; }

namespace {

// Saves what the outermost transaction changed; the copy is kept until the transaction ends.
LSTATUS CommitHeld() {
  if (!t_transaction.changed) return ERROR_SUCCESS;
  const LSTATUS status = SaveStore(t_transaction.path, t_transaction.resolved, t_transaction.store);
  if (status == ERROR_SUCCESS) t_transaction.changed = false;
  return status;
}

}  // namespace

}  // namespace quorvel::platform::registry

namespace quorvel::platform {

using registry::StoreLock;
using registry::t_transaction;

RegistryTransaction::RegistryTransaction() {
  if (t_transaction.depth++ > 0) {
    m_status = t_transaction.pLock != nullptr ? ERROR_SUCCESS : t_transaction.status;
    return;
  }
  t_transaction.path = RegistryStorePath();
  if (t_transaction.path.empty()) {
    m_status = t_transaction.status = ERROR_PATH_NOT_FOUND;
    return;
  }
  m_status = t_transaction.status = registry::ResolveStorePath(t_transaction.path, t_transaction.resolved);
  if (m_status != ERROR_SUCCESS) return;
  auto* lock = new (std::nothrow) StoreLock(t_transaction.path, t_transaction.resolved);
  if (lock == nullptr) {
    m_status = t_transaction.status = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  m_status = t_transaction.status = lock->status();
  if (m_status != ERROR_SUCCESS) {
    delete lock;
    return;
  }
  t_transaction.pLock = lock;
}

LSTATUS RegistryTransaction::Commit() {
  if (m_status != ERROR_SUCCESS) return m_status;
  if (t_transaction.depth > 1) return ERROR_SUCCESS;  // the outermost one saves
  return registry::CommitHeld();
}

RegistryTransaction::~RegistryTransaction() {
  if (--t_transaction.depth > 0) return;
  if (t_transaction.pLock != nullptr) registry::CommitHeld();
  t_transaction.store.clear();
  t_transaction.loaded = false;
  t_transaction.changed = false;
  delete t_transaction.pLock;
  t_transaction.pLock = nullptr;
  t_transaction.path.clear();
  t_transaction.resolved.clear();
  t_transaction.status = ERROR_SUCCESS;
}

std::string RegistryStorePath() {
  const char* chosen = std::getenv(kRegistryStoreVariable);
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quorvel/registry";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/quorvel/registry";
  return std::string();
}

}  // namespace quorvel::platform
