#include "platform/native/registry/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  StoreLock* pLock = nullptr;
  int depth = 0;
  LSTATUS status = ERROR_SUCCESS;  // why the outermost transaction holds no lock
};

thread_local HeldTransaction t_transaction;

}  // namespace

LSTATUS MakeDirectories(const std::string& dir) {
  if (dir.empty()) return ERROR_SUCCESS;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  const std::size_t cut = dir.rfind('/');
  if (cut != std::string::npos && cut != 0) {
    const LSTATUS status = MakeDirectories(dir.substr(0, cut));
    if (status != ERROR_SUCCESS) return status;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return std::string();
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

StoreLock::StoreLock(const std::string& storePath, bool exclusive) {
  const std::string lockPath = storePath + ".lock";
  if (exclusive) {
    m_status = MakeDirectories(DirectoryOf(storePath));
    if (m_status != ERROR_SUCCESS) return;
  }
  m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    // Nothing to read from a store whose folder doesn't exist yet.
    m_missing = !exclusive && errno == ENOENT;
    m_status = errno == EACCES ? ERROR_ACCESS_DENIED : (exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD);
    return;
  }
  while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      m_status = exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
      return;
    }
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

LSTATUS SaveStore(const std::string& path, const Store& store) {
  const std::string text = Serialize(store);
  const std::string aside = path + ".new";
  {
    FileDescriptor fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        ::unlink(aside.c_str());
        return ERROR_CANTWRITE;
      }
      done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) {
      ::unlink(aside.c_str());
      return ERROR_CANTWRITE;
    }
  }
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    ::unlink(aside.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

bool HeldByThisThread(const std::string& path) {
  return t_transaction.pLock != nullptr && t_transaction.path == path;
}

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
  auto* lock = new (std::nothrow) StoreLock(t_transaction.path, true);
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

RegistryTransaction::~RegistryTransaction() {
  if (--t_transaction.depth > 0) return;
  delete t_transaction.pLock;
  t_transaction.pLock = nullptr;
  t_transaction.path.clear();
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
