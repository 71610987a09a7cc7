/*
 * Keeps a Windows-style registry, rooted at HKEY_CLASSES_ROOT, in one text file and serves the
 * Reg* calls from it. A call resolves its handle to a key path and an access mask, then runs a
 * callback through ReadStore or ChangeStore, which lock the store, load and check it whole, and
 * for a change replace the file. No registry content stays in memory between calls, only the table
 * of live handles and, per thread, the lock of an open RegistryTransaction. Case-folded paths
 * index the keys, and each key below the root needs its parent present, since Parse refuses a file
 * where one is missing.
 */
#include "platform/native/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/native/error_detail.h"
#include "platform/native/string_conversion.h"


// The store file is line-oriented text, one line per key followed by one per value of that key:
//
//   quorvel-registry 1
//   key :CLSID\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}
//   value : 1 :Vexlan%20File%20Reader%20Filter
//   value :ThreadingModel 1 :Both
//   end 5d0c9a3b1f2e4c77
//
// Every name and datum is written as ':' followed by its bytes, where bytes outside '!'..'~' and '%'
// itself are written %XX; so the empty name (a key's default value) is ":" and no field holds a space.
// String values are kept as UTF-8 without terminator, other types as their bytes. The end line carries
// a 64-bit FNV-1a hash of every byte before it: a store that was cut short or altered reads as damaged.

namespace {

using quorvel::platform::NarrowToWide;
using quorvel::platform::WideToNarrow;

// Parse compares the whole first line with this text, so changing it makes existing stores
// unreadable.
constexpr std::string_view kHeader = "quorvel-registry 1";
// Applies to one path component, and JoinPath counts it in UTF-8 bytes.
constexpr std::size_t kMaxKeyNameLength = 255;
// Keys nest at most this deep, as in the Windows registry. A store's paths are written out whole, so a
// deeper chain costs memory by the square of its depth; one that claims more is damaged, not big.
constexpr std::size_t kMaxKeyDepth = 512;
// Far above any store of class registrations (a few KiB), far below what reading it whole would hurt.
constexpr std::size_t kMaxStoreBytes = 64u << 20;
// What a change returns when it found nothing to change: success, and the file is left alone.
constexpr LSTATUS kUnchanged = -1;

// Values stay in the order they were first set, which is the order RegEnumValueW numbers them in.
// The name keeps its first spelling, and FindValue does the case-insensitive matching.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The path repeats the map's index in its original spelling, because the folded form cannot give
// back the case that enumeration and RegistryReadTree hand out.
struct Key {
  std::string path;  // as created, components joined by '\'
  std::vector<Value> values;
};

// Keys by their case-folded path; the root ("") is always there.
using Store = std::map<std::string, Key>;

// Folds ASCII letters only. The bytes of multi-byte UTF-8 characters pass unchanged, so they stay
// valid but compare exactly. Parse folds stored paths by the same rule, so a wider folding could
// make two keys of an existing store collide and be refused as a key named twice.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// These types are converted between wide text and UTF-8 on their way in and out; the rest,
// REG_DWORD included, pass through as raw bytes.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// ---- the file format ----

std::uint64_t Fnv1a(std::string_view bytes) {
  // The loop variable is unsigned so that bytes from 0x80 up are mixed in as 128..255 and not
  // sign-extended. Any change to the constants or to the order of the two steps makes existing
  // stores fail their checksum.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += ':';
  for (unsigned char c : bytes) {
    // A space must become %20 because SplitFields cuts at spaces, and a newline %0A because Parse
    // cuts at newlines. As c is unsigned, c >> 4 stays within 0..15: byte 0xC3 is written as %C3.
    if (c > ' ' && c <= '~' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Takes both cases because the escapes are written with capital digits and the checksum with small
// ones. Anything else gives -1, which callers must test before doing arithmetic with it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses AppendEscaped. A field without the leading ':' is refused, which tells an empty name,
// written as ":", from a field that is absent. On failure `out` may hold part of the text.
bool Unescape(std::string_view field, std::string& out) {
  if (field.empty() || field[0] != ':') return false;
  out.clear();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // The '%' and its two digits must all lie inside the field; this keeps the two reads below in
    // range when a field ends in "%2".
    if (field.size() - i < 3) return false;
    const int hi = HexDigit(field[i + 1]);
    const int lo = HexDigit(field[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For %20 this is 2 * 16 + 0 = 32, a space. The step of 2 below, with the loop's own, moves
    // past all three characters.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A path without '\' belongs to a top-level key, whose parent is the root "".
std::string ParentOf(std::string_view path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// Adds the key with every missing ancestor; returns true if the key itself was new.
bool AddKey(Store& store, const std::string& path) {
  // The recursion climbs to the nearest ancestor already stored and adds keys on the way back
  // down. With only the root present, adding "A\B\C" inserts "A", then "A\B", then "A\B\C".
  // JoinPath has bounded the depth before a caller's path gets here.
  std::string folded = Fold(path);
  if (store.count(folded) != 0) return false;
  if (!path.empty()) AddKey(store, ParentOf(path));
  store.emplace(std::move(folded), Key{path, {}});
  return true;
}

std::string Serialize(const Store& store) {
  std::string text(kHeader);
  text += '\n';
  // The map's order puts a key before its descendants, because a string sorts before any longer
  // string that begins with it. Parse depends on this: it refuses a key whose parent has not been
  // read yet.
  for (const auto& [folded, key] : store) {
    text += "key ";
    AppendEscaped(text, key.path);
    text += '\n';
    for (const Value& value : key.values) {
      text += "value ";
      AppendEscaped(text, value.name);
      text += ' ';
      text += std::to_string(value.type);
      text += ' ';
      AppendEscaped(text, value.data);
      text += '\n';
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // The hash has to be taken before "end " is appended, since Parse computes it over the text in
  // front of that word.
  const std::uint64_t hash = Fnv1a(text);
  text += "end ";
  // Writes the 64 bits as 16 digits, highest four bits first and leading zeros kept, because Parse
  // accepts exactly 16.
  for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(hash >> shift) & 15];
  text += '\n';
  return text;
}

// Splits at each single space, so two spaces in a row give an empty field between them. The views
// point into `line` and last only as long as its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The test is <= so that an empty line still gives one empty field, which lets Parse read
  // fields[0] without checking, and so that a trailing space shows up as an extra empty field.
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool ParseType(std::string_view text, DWORD& type) {
  // Ten digits are enough for the largest DWORD, 4294967295, and the cap keeps the 64-bit sum
  // below from overflowing before it is compared with that limit.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  type = static_cast<DWORD>(v);
  return true;
}

// Counts components: 0 for the root, 1 for "CLSID", 2 for "CLSID\x".
std::size_t DepthOf(std::string_view path) {
  if (path.empty()) return 0;
  std::size_t depth = 1;
  for (char c : path) depth += c == '\\';
  return depth;
}

// Why the text is not a complete store that this code wrote, or empty when it is one.
std::string Parse(std::string_view text, Store& store) {
  // The root is put in before any line is read, because top-level keys look for it as their
  // parent.
  store.clear();
  store.emplace(std::string(), Key{});
  // A value named "end" also contains these characters, so the search runs from the back and the
  // match must start a line.
  const std::size_t endLine = text.rfind("end ");
  if (endLine == std::string_view::npos || (endLine != 0 && text[endLine - 1] != '\n')) {
    return "cut short (its end line is missing)";
  }
  const std::string_view body = text.substr(0, endLine);
  const std::string_view tail = text.substr(endLine + 4);
  // 17 is the 16 hash digits and the newline, so text added after the end line is refused as well.
  if (tail.size() != 17 || tail[16] != '\n') return "cut short (its end line is incomplete)";
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int digit = HexDigit(tail[i]);
    if (digit < 0) return "cut short (its end line is incomplete)";
    hash = hash * 16 + static_cast<unsigned>(digit);
  }
  // Checked before any line is interpreted, so a store damaged by accident is normally reported
  // here and the finer messages below serve text whose hash still matches.
  if (hash != Fnv1a(body)) return "checksum does not match";

  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  bool sawHeader = false;
  Key* current = nullptr;
  while (pos < body.size()) {
    const std::size_t newline = body.find('\n', pos);
    if (newline == std::string_view::npos) return "cut short (its last line has no end)";
    const std::string_view line = body.substr(pos, newline - pos);
    pos = newline + 1;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + " ";
    if (!sawHeader) {
      if (line != kHeader) return "not a registry store of this kind (no header line)";
      sawHeader = true;
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields[0] == "key" && fields.size() == 2) {
      std::string path;
      if (!Unescape(fields[1], path)) return where + "holds a damaged key name";
      const std::string folded = Fold(path);
      // Serialize writes the root as "key :". Its entry exists already, so the line only makes it
      // the target of the values that follow, where the duplicate check below would have refused
      // it.
      if (path.empty()) {
        current = &store[folded];
        continue;
      }
      if (DepthOf(path) > kMaxKeyDepth) {
        return where + "nests keys deeper than " + std::to_string(kMaxKeyDepth) + " levels";
      }
      if (store.count(folded) != 0) return where + "names a key twice";
      // Every store written here lists a key's parent before it; building missing parents instead would
      // let one line of a damaged store grow into memory by the square of its depth.
      if (store.count(Fold(ParentOf(path))) == 0) return where + "names a key whose parent is missing";
      // `current` stays valid while later keys are added, because inserting into a std::map does
      // not move its elements.
      current = &store.emplace(folded, Key{path, {}}).first->second;
    } else if (fields[0] == "value" && fields.size() == 4 && current != nullptr) {
      Value value;
      if (!Unescape(fields[1], value.name) || !ParseType(fields[2], value.type) ||
          !Unescape(fields[3], value.data)) {
        return where + "holds a damaged value";
      }
      // A value line belongs to the last key line read; one that comes before any key fails the
      // `current` test and is reported as neither.
      current->values.push_back(std::move(value));
    } else {
      return where + "is neither a key nor a value";
    }
  }
  // Still false here when the text in front of the end line is empty and so the loop never ran.
  return sawHeader ? std::string() : "not a registry store of this kind (no header line)";
}

// ---- the file and its lock ----

class FileDescriptor {
 public:
  // Owns the descriptor and closes it on every way out of the scope; -1 stands for none. Copying
  // is off because two owners would close the same number twice.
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

// Creates the missing parents first, by recursion, then the directory itself. An empty name means
// the current directory and needs nothing; something in the way that is not a directory gives
// ERROR_PATH_NOT_FOUND.
LSTATUS MakeDirectories(const std::string& dir) {
  if (dir.empty()) return ERROR_SUCCESS;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  const std::size_t cut = dir.rfind('/');
  if (cut != std::string::npos && cut != 0) {
    const LSTATUS status = MakeDirectories(dir.substr(0, cut));
    if (status != ERROR_SUCCESS) return status;
  }
  // EEXIST counts as success because another process may create the same directory between the
  // stat above and this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

// "/registry" gives "/" and "a/registry" gives "a"; a bare file name gives "", which
// MakeDirectories accepts.
std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return std::string();
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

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

// Loads the store; a missing file is an empty store. A store that cannot be used is left as it stands
// and answers with its code and a note naming it.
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
  // The type and size come from the open descriptor and not from the path, so they describe the
  // very file that is read below even if the name is pointed elsewhere meanwhile.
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
  // After a failure `store` may hold the keys read so far, so it must not be used; ReadStore and
  // ChangeStore return before they call their callback.
  const std::string why = Parse(text, store);
  if (!why.empty()) return StoreError(ERROR_REGISTRY_CORRUPT, path, why);
  return ERROR_SUCCESS;
}

// Writes the whole text to "<store>.new", flushes it and renames it over the store, so the store's
// name leads to the old content or the new and not to a half-written file. The fixed side name
// relies on the exclusive lock that ChangeStore or a transaction holds, as two writers at once
// would share it.
LSTATUS SaveStore(const std::string& path, const Store& store) {
  const std::string text = Serialize(store);
  const std::string aside = path + ".new";
  {
    // O_TRUNC drops whatever an interrupted earlier save left under this name.
    FileDescriptor fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so each round goes on from what has been written so
    // far.
    while (done < text.size()) {
      const ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        ::unlink(aside.c_str());
        return ERROR_CANTWRITE;
      }
      done += static_cast<std::size_t>(put);
    }
    // The data is flushed before the rename, so that the store's name is not moved to content
    // still waiting to reach the disk.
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

// Holds flock on "<store>.lock" for one transaction. flock belongs to the open file, so threads of one
// process exclude each other as well as other processes.
class StoreLock {
 public:
  // Readers take the lock shared and writers exclusive. Only a writer creates the store's folder;
  // a reader that finds none sets m_missing, which ReadStore treats as an empty registry.
  StoreLock(const std::string& storePath, bool exclusive) {
    // The lock is on a file of its own because SaveStore replaces the store by rename: a lock on
    // the store itself would stay with the replaced file, and the next caller would lock the new
    // one without waiting.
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
    // A signal can interrupt the wait, so EINTR just waits again; other errors end it with
    // m_status set and the descriptor left for the destructor.
    while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        m_status = exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
        return;
      }
    }
    m_status = ERROR_SUCCESS;
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the lock
  }
  LSTATUS status() const { return m_status; }
  bool storeMissing() const { return m_missing; }

 private:
  int m_fd = -1;
  LSTATUS m_status = ERROR_CANTREAD;
  bool m_missing = false;
};

// The store-wide lock a RegistryTransaction of this thread holds, and the store it was taken for. Calls
// of that thread on that store run under it instead of taking their own: a second flock on another
// descriptor of the same file would wait for the first for ever.
struct HeldTransaction {
  std::string path;
  StoreLock* pLock = nullptr;
  int depth = 0;
  LSTATUS status = ERROR_SUCCESS;  // why the outermost transaction holds no lock
};
// Kept per thread, so a transaction in one thread leaves the others taking their own locks and
// waiting for it.
thread_local HeldTransaction t_transaction;

// The path is compared too, because RegistryStorePath reads the environment at each call; if it
// names another store meanwhile, that store needs a lock of its own.
bool HeldByThisThread(const std::string& path) {
  return t_transaction.pLock != nullptr && t_transaction.path == path;
}

// Runs fn on a freshly loaded store, under this thread's transaction lock if it has one, otherwise
// under a shared lock. fn must copy out what it needs, as the store is gone on return. It must not
// call ChangeStore either: outside a transaction that would wait for the shared lock held here.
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
  // With no folder there is no lock file to hold, so fn gets a store with only the root, the same
  // picture LoadStore gives for a missing file.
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
  // Load, change and save run under one exclusive lock. If the lock were dropped between loading
  // and saving, another process's change made meanwhile would be overwritten.
  const std::string path = quorvel::platform::RegistryStorePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // Stays empty inside a transaction. Declared at function level so that, when taken, it lasts
  // until SaveStore has returned.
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
  // fn may have altered the store partly before it failed; those changes are dropped with the
  // in-memory copy.
  if (changed != ERROR_SUCCESS) return changed;
  return SaveStore(path, store);
}

// No exception leaves the registry calls: the containers' allocation failures become the Windows error.
template <typename Fn>
LSTATUS Guarded(Fn&& fn) noexcept {
  // A note left by an earlier call must not explain this one's failure.
  ClearErrorDetail();
  // The function is noexcept, so an exception of any other type ends the process. Code run through
  // here has to report its failures as codes.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// ---- key handles ----

struct OpenKey {
  // A handle holds a path and not a pointer into a store, since each call loads a new one. If the
  // key is deleted the handle stays open and calls on it find nothing at the path; if the key is
  // created again, the handle works again.
  std::string path;
  // The rights asked for when the handle was opened; the calls that check access test this mask.
  REGSAM access;
};

// Guards the set of live handles and the reads of the OpenKey objects in it.
std::mutex g_handleLock;
std::unordered_set<OpenKey*>& LiveHandles() {
  static std::unordered_set<OpenKey*> handles;
  return handles;
}

// The key a handle names, and what it may do.
LSTATUS Resolve(HKEY hKey, std::string& path, REGSAM& access) {
  // The predefined root is not in the handle set, so it has to be recognised before the lookup; it
  // has full access and needs no opening or closing.
  if (hKey == HKEY_CLASSES_ROOT) {
    path.clear();
    access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto* key = static_cast<OpenKey*>(hKey);
  // The pointer is only looked up in the set here and is dereferenced after it was found, so a
  // closed or made-up handle gives ERROR_INVALID_HANDLE without its memory being read. The path is
  // copied under the lock because RegCloseKey may free the object as soon as the lock is released.
  if (hKey == nullptr || LiveHandles().count(key) == 0) return ERROR_INVALID_HANDLE;
  path = key->path;
  access = key->access;
  return ERROR_SUCCESS;
}

// The new object belongs to the handle set until RegCloseKey removes and frees it. *result is
// written only on success.
LSTATUS NewHandle(const std::string& path, REGSAM access, PHKEY result) {
  auto* key = new (std::nothrow) OpenKey{path, access};
  if (key == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> guard(g_handleLock);
  LiveHandles().insert(key);
  *result = key;
  return ERROR_SUCCESS;
}

// Joins a subkey (components separated by '\', one trailing '\' allowed) onto a key's path.
LSTATUS JoinPath(const std::string& base, const std::string& subKey, std::string& out) {
  std::string_view rest(subKey);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  out = base;
  // An empty subkey means the base key itself, while a lone "\" also leaves nothing after the trim
  // but is an error.
  if (rest.empty()) return subKey.empty() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t cut = rest.find('\\', start);
    const std::size_t end = cut == std::string_view::npos ? rest.size() : cut;
    const std::string_view part = rest.substr(start, end - start);
    // An empty part comes from a leading '\' or from two in a row. `out` already holds the parts
    // before the bad one, so callers must drop it on failure.
    if (part.empty() || part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (!out.empty()) out += '\\';
    out += part;
    start = end + 1;
  }
  // A deeper key could be written but never read back.
  if (DepthOf(out) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Looks the path up in its folded form and returns null if there is no such key. The pointer goes
// into the store and is good until that key is erased.
const Key* FindKey(const Store& store, const std::string& path) {
  const auto it = store.find(Fold(path));
  return it == store.end() ? nullptr : &it->second;
}

Key* FindKey(Store& store, const std::string& path) {
  const auto it = store.find(Fold(path));
  return it == store.end() ? nullptr : &it->second;
}

// The direct subkeys of a key, in order.
std::vector<const Key*> Children(const Store& store, const std::string& path) {
  std::vector<const Key*> children;
  // The closing '\' keeps siblings out: for "clsid" the prefix "clsid\" matches "clsid\a" but not
  // "clsidx". Entries that share a prefix are adjacent in the map, so the scan starts at the
  // prefix and stops at the first mismatch.
  const std::string prefix = path.empty() ? std::string() : Fold(path) + '\\';
  for (auto it = store.lower_bound(prefix); it != store.end(); ++it) {
    const std::string& folded = it->first;
    if (folded.compare(0, prefix.size(), prefix) != 0) break;
    if (folded.size() == prefix.size()) continue;  // the key itself (the root's prefix is "")
    // A further '\' after the prefix marks a deeper descendant: under "clsid", "clsid\a" is taken
    // and "clsid\a\b" is skipped.
    if (folded.find('\\', prefix.size()) == std::string::npos) children.push_back(&it->second);
  }
  return children;
}

bool HasChildren(const Store& store, const std::string& path) { return !Children(store, path).empty(); }

// Removes all descendants, then either empties the key of its values or removes it too, as keepKey
// says.
void EraseTree(Store& store, const std::string& path, bool keepKey) {
  const std::string folded = Fold(path);
  // The key itself lies outside this range and is handled after the loop. The two need not be
  // adjacent: "clsid-x" sorts between "clsid" and "clsid\a".
  const std::string prefix = folded.empty() ? std::string() : folded + '\\';
  for (auto it = store.lower_bound(prefix); it != store.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // With the root's empty prefix the scan meets the root as well, which must stay in the map for
    // top-level keys to have a parent.
    if (it->first.empty()) {
      ++it;
      continue;
    }
    it = store.erase(it);
  }
  if (keepKey) {
    store[folded].values.clear();
  } else if (!folded.empty()) {
    store.erase(folded);
  }
}

// Linear and case-insensitive; the empty name finds the key's default value. The pointer is good
// until the key's value list changes.
Value* FindValue(Key& key, const std::string& name) {
  const std::string folded = Fold(name);
  for (Value& value : key.values) {
    if (Fold(value.name) == folded) return &value;
  }
  return nullptr;
}

// Casting the const away is sound because the other overload only reads; the result is const
// again.
const Value* FindValue(const Key& key, const std::string& name) {
  return FindValue(const_cast<Key&>(key), name);
}

// A null name becomes the empty one, which means the default value or, as a subkey, the key
// itself. Narrow text is taken as UTF-8 without conversion, so both families of calls meet on the
// same stored names.
std::string WideArg(LPCWSTR s) { return s == nullptr ? std::string() : WideToNarrow(s); }
std::string NarrowArg(LPCSTR s) { return s == nullptr ? std::string() : std::string(s); }

// String data up to its first terminator (or its whole length).
std::string WideStringData(const BYTE* data, DWORD cb, bool keepNulls) {
  // Left-over bytes that do not fill a whole character are dropped. The text is copied with memcpy
  // because a BYTE pointer promises no alignment for wide characters.
  const std::size_t count = cb / sizeof(WCHAR);
  std::wstring text(count, L'\0');
  if (count != 0) std::memcpy(text.data(), data, count * sizeof(WCHAR));
  // The wstring ends in a terminator of its own, so wcslen stops at `count` at the latest when the
  // caller's data has none. REG_MULTI_SZ skips this step, since its inner nulls separate the
  // strings.
  if (!keepNulls) text.resize(std::wcslen(text.c_str()));
  return WideToNarrow(text);
}

std::string NarrowStringData(const BYTE* data, DWORD cb, bool keepNulls) {
  std::string text(reinterpret_cast<const char*>(data), cb);
  if (!keepNulls) text.resize(std::strlen(text.c_str()));
  return text;
}

// The bytes a query hands out for a stored value.
std::string QueryBytes(const Value& value, bool wide) {
  // Strings get back the terminator that was cut off when they were stored: "Both" goes out as
  // five characters, narrow or wide. REG_MULTI_SZ kept its nulls, so one is added only if the data
  // does not already end in one.
  if (!IsStringType(value.type)) return value.data;
  std::string bytes;
  if (wide) {
    std::wstring text = NarrowToWide(value.data);
    if (value.type != REG_MULTI_SZ || text.empty() || text.back() != L'\0') text.push_back(L'\0');
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
  } else {
    bytes = value.data;
    if (value.type != REG_MULTI_SZ || bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
  }
  return bytes;
}

// Follows the registry's size protocol. The type goes out even when the data does not fit, a null
// lpData only asks for the size, and a buffer that is too small gets ERROR_MORE_DATA with the size
// needed and no bytes. Callers must rule out lpData without lpcbData, as the size is read through
// that pointer.
LSTATUS HandOut(const std::string& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (bytes.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (lpType != nullptr) *lpType = type;
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = needed;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < needed) {
    *lpcbData = needed;
    return ERROR_MORE_DATA;
  }
  if (needed != 0) std::memcpy(lpData, bytes.data(), needed);
  *lpcbData = needed;
  return ERROR_SUCCESS;
}

// ---- the calls, on UTF-8 names ----

LSTATUS CreateKey(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult,
                  LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  // An empty subkey only opens the handle's own key again, so it needs no right to create.
  if (!subKey.empty() && (access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  std::string path;
  status = JoinPath(base, subKey, path);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  status = ChangeStore([&](Store& store) -> LSTATUS {
    // Has to come before AddKey, which creates missing ancestors and would bring a deleted base
    // key back.
    if (FindKey(store, base) == nullptr) return ERROR_KEY_DELETED;
    created = AddKey(store, path);
    if (created) return ERROR_SUCCESS;
    // Found in place: keep the stored spelling of the name for the handle.
    path = FindKey(store, path)->path;
    return kUnchanged;
  });
  if (status != ERROR_SUCCESS) return status;
  // Runs after the store's lock is released. If it fails, the key just created stays in the store.
  status = NewHandle(path, samDesired, phkResult);
  if (status == ERROR_SUCCESS && lpdwDisposition != nullptr) {
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return status;
}

LSTATUS OpenKeyPath(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  std::string path;
  status = JoinPath(base, subKey, path);
  if (status != ERROR_SUCCESS) return status;
  status = ReadStore([&](const Store& store) -> LSTATUS {
    const Key* key = FindKey(store, path);
    // Tells a handle whose own key is gone from a subkey that was simply not there.
    if (key == nullptr) return FindKey(store, base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    path = key->path;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  return NewHandle(path, samDesired, phkResult);
}

LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD type, std::string data) {
  std::string path;
  REGSAM access = 0;
  const LSTATUS status = Resolve(hKey, path, access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return ChangeStore([&](Store& store) -> LSTATUS {
    Key* key = FindKey(store, path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    // Setting an existing value keeps its place and the spelling of its name; a new one goes to
    // the end, so the numbering used by RegEnumValueW does not shift.
    if (Value* value = FindValue(*key, name)) {
      value->type = type;
      value->data = std::move(data);
    } else {
      key->values.push_back(Value{name, type, std::move(data)});
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS QueryValue(HKEY hKey, const std::string& name, bool wide, LPDWORD lpType, LPBYTE lpData,
                   LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  REGSAM access = 0;
  const LSTATUS status = Resolve(hKey, path, access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return ReadStore([&](const Store& store) -> LSTATUS {
    const Key* key = FindKey(store, path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    const Value* value = FindValue(*key, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    return HandOut(QueryBytes(*value, wide), value->type, lpType, lpData, lpcbData);
  });
}

LSTATUS DeleteKey(HKEY hKey, const std::string& subKey) {
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  std::string path;
  status = JoinPath(base, subKey, path);
  if (status != ERROR_SUCCESS) return status;
  // The root has no parent entry and must stay, so it cannot be deleted.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  return ChangeStore([&](Store& store) -> LSTATUS {
    if (FindKey(store, path) == nullptr) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys may go. Erasing a parent alone would leave children that the next
    // load refuses because their parent is missing.
    if (HasChildren(store, path)) return ERROR_ACCESS_DENIED;
    store.erase(Fold(path));
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteTree(HKEY hKey, LPCWSTR lpSubKey) {
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  // A null subkey empties the handle's own key but keeps it; a named one is removed together with
  // its contents.
  const bool keepKey = lpSubKey == nullptr;
  std::string path = base;
  if (!keepKey) {
    status = JoinPath(base, WideToNarrow(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
  }
  return ChangeStore([&](Store& store) -> LSTATUS {
    if (FindKey(store, path) == nullptr) return keepKey ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    // An empty subkey on HKEY_CLASSES_ROOT leads here with the root's path, so the root is emptied
    // instead of removed.
    EraseTree(store, path, keepKey || path.empty());
    return ERROR_SUCCESS;
  });
}

LSTATUS CopyName(const std::string& name, LPWSTR lpName, LPDWORD lpcchName) {
  const std::wstring wide = NarrowToWide(name);
  // The count covers the terminator on the way in but not on the way out. "CLSID" needs a count of
  // 6 and returns 5; with 5 the call fails and leaves the count and the buffer as they were.
  if (*lpcchName <= wide.size()) return ERROR_MORE_DATA;
  std::memcpy(lpName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(wide.size());
  return ERROR_SUCCESS;
}

// Tree values carry strings as wide-character bytes, just as RegSetValueExW receives them, so they
// take the same conversion to stored UTF-8.
std::string ValueData(DWORD type, const std::vector<BYTE>& data) {
  const auto size = static_cast<DWORD>(data.size());
  return IsStringType(type) ? WideStringData(data.data(), size, type == REG_MULTI_SZ)
                            : std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Merges a tree into the store under `path`, top down; the name of the topmost node is not used.
// After a failure the store is half changed, which does no harm because ChangeStore then skips the
// save. `path` must not be the root, which RegistryReplaceTree rules out.
LSTATUS AddTree(Store& store, const std::string& path, const quorvel::platform::RegistryTree& tree) {
  AddKey(store, path);
  Key& key = *FindKey(store, path);
  for (const quorvel::platform::RegistryValue& value : tree.values) {
    const std::string name = WideToNarrow(value.name);
    std::string data = ValueData(value.type, value.data);
    if (Value* existing = FindValue(key, name)) {
      existing->type = value.type;
      existing->data = std::move(data);
    } else {
      key.values.push_back(Value{name, value.type, std::move(data)});
    }
  }
  for (const quorvel::platform::RegistryTree& subkey : tree.subkeys) {
    std::string child;
    const LSTATUS status = JoinPath(path, WideToNarrow(subkey.name), child);
    if (status != ERROR_SUCCESS) return status;
    // Catches names JoinPath accepts but that are not one level down: under "A", a name "x\y"
    // gives "A\x\y" with parent "A\x", and an empty name gives "A" itself.
    if (ParentOf(child) != path) return ERROR_INVALID_PARAMETER;  // one component per level
    const LSTATUS added = AddTree(store, child, subkey);
    if (added != ERROR_SUCCESS) return added;
  }
  return ERROR_SUCCESS;
}

// Fills `tree` with the key and everything below it, dropping what it held before. The name is the
// last path component, so the root's is empty.
void ReadTree(const Store& store, const Key& key, quorvel::platform::RegistryTree& tree) {
  const std::size_t cut = key.path.rfind('\\');
  tree.name = NarrowToWide(cut == std::string::npos ? key.path : key.path.substr(cut + 1));
  tree.values.clear();
  tree.subkeys.clear();
  for (const Value& value : key.values) {
    // Uses the wide query form, so strings carry their terminator; AddTree strips it again, and a
    // tree that is read and written back stores the same data.
    const std::string bytes = QueryBytes(value, true);
    tree.values.push_back({NarrowToWide(value.name), value.type, std::vector<BYTE>(bytes.begin(), bytes.end())});
  }
  for (const Key* child : Children(store, key.path)) {
    tree.subkeys.emplace_back();
    ReadTree(store, *child, tree.subkeys.back());
  }
}

}  // namespace

namespace quorvel::platform {

// Erases the old subtree and adds the new one inside a single ChangeStore. The file is written
// once, so other processes see the old tree or the new one, and any failure leaves the old one in
// place.
LSTATUS RegistryReplaceTree(HKEY hKey, LPCWSTR lpSubKey, const quorvel::platform::RegistryTree& tree) {
  return Guarded([&]() -> LSTATUS {
    std::string base;
    REGSAM access = 0;
    LSTATUS status = Resolve(hKey, base, access);
    if (status != ERROR_SUCCESS) return status;
    if ((access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    std::string path;
    status = JoinPath(base, WideArg(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
    // A null or empty subkey would replace the key the handle itself stands for, so it is refused.
    if (path == base) return ERROR_INVALID_PARAMETER;
    return ChangeStore([&](Store& store) -> LSTATUS {
      if (FindKey(store, base) == nullptr) return ERROR_KEY_DELETED;
      if (FindKey(store, path) != nullptr) EraseTree(store, path, false);
      return AddTree(store, path, tree);
    });
  });
}

LSTATUS RegistryReadTree(HKEY hKey, LPCWSTR lpSubKey, quorvel::platform::RegistryTree& tree) {
  return Guarded([&]() -> LSTATUS {
    std::string base;
    REGSAM access = 0;
    LSTATUS status = Resolve(hKey, base, access);
    if (status != ERROR_SUCCESS) return status;
    std::string path;
    status = JoinPath(base, WideArg(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
    // The whole tree is read from one load of the store, so its parts belong together even while
    // other processes write.
    return ReadStore([&](const Store& store) -> LSTATUS {
      const Key* key = FindKey(store, path);
      if (key == nullptr) return FindKey(store, base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
      ReadTree(store, *key, tree);
      return ERROR_SUCCESS;
    });
  });
}

// The outermost transaction of a thread takes the exclusive lock, and inner ones only raise the
// depth and report its outcome. It keeps others out but does not collect changes: each call inside
// still loads and saves the store, and nothing is undone at the end.
RegistryTransaction::RegistryTransaction() {
  // The depth goes up on failure as well, because the destructor lowers it whatever the status
  // was.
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
  // The status is also kept for inner transactions, which report the same reason. pLock stays null
  // after a failure, so calls of this thread go back to taking their own locks.
  m_status = t_transaction.status = lock->status();
  if (m_status != ERROR_SUCCESS) {
    delete lock;
    return;
  }
  t_transaction.pLock = lock;
}

// Only the outermost end releases the lock. Depth and lock are per thread, so a transaction must
// end on the thread that began it. Deleting a null pLock, after a failed start, does nothing.
RegistryTransaction::~RegistryTransaction() {
  if (--t_transaction.depth > 0) return;
  delete t_transaction.pLock;
  t_transaction.pLock = nullptr;
  t_transaction.path.clear();
  t_transaction.status = ERROR_SUCCESS;
}

// Read again at each call, so a change of environment takes effect at once for calls outside a
// transaction. An empty result, when no variable helps, becomes ERROR_PATH_NOT_FOUND in the
// callers.
std::string RegistryStorePath() {
  const char* chosen = std::getenv(kRegistryStoreVariable);
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rules allow only absolute paths here, so a relative one is passed over in favour of
  // HOME.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quorvel/registry";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/quorvel/registry";
  return std::string();
}

}  // namespace quorvel::platform

// The unnamed parameters (reserved, class, options and security attributes) are accepted and
// ignored.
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

// The predefined root has no OpenKey behind it, so closing it does nothing and it can still be
// used.
LSTATUS RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  auto* key = static_cast<OpenKey*>(hKey);
  {
    std::lock_guard<std::mutex> guard(g_handleLock);
    // Taking the handle out of the set decides who frees it: of two threads closing the same
    // handle, one gets 1 from erase and deletes it, the other gets ERROR_INVALID_HANDLE.
    if (hKey == nullptr || LiveHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    // The text ends at its first null, so it is stored the same whether or not the caller's size
    // counts the terminator. REG_MULTI_SZ keeps its nulls.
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
    if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = WideArg(lpValueName);
    return ChangeStore([&](Store& store) -> LSTATUS {
      Key* key = FindKey(store, path);
      if (key == nullptr) return ERROR_KEY_DELETED;
      const std::string folded = Fold(name);
      // The later values move down one place after the erase, so a caller that deletes while
      // enumerating by index has to ask for the same index again.
      for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (Fold(it->name) == folded) {
          key->values.erase(it);
          return ERROR_SUCCESS;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    });
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Unlike the tree deletion, this call needs a name; null does not stand for the handle's own
  // key. An empty string does.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS { return DeleteKey(hKey, WideToNarrow(lpSubKey)); });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS { return DeleteKey(hKey, lpSubKey); });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guarded([&]() -> LSTATUS { return DeleteTree(hKey, lpSubKey); });
}

// Subkeys are numbered in the order of their folded names, on a store loaded again for each call.
// A key added or removed between two calls can therefore shift the index; a RegistryTransaction
// around the loop keeps other writers out.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    std::string path;
    REGSAM access = 0;
    const LSTATUS status = Resolve(hKey, path, access);
    if (status != ERROR_SUCCESS) return status;
    if ((access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    // Copied out of the callback because the key pointers die with the loaded store when ReadStore
    // returns.
    std::string name;
    const LSTATUS found = ReadStore([&](const Store& store) -> LSTATUS {
      if (FindKey(store, path) == nullptr) return ERROR_KEY_DELETED;
      const std::vector<const Key*> children = Children(store, path);
      if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
      const std::string& full = children[dwIndex]->path;
      // A top-level key has no '\' in its path, so its name starts at 0.
      name = full.substr(full.rfind('\\') == std::string::npos ? 0 : full.rfind('\\') + 1);
      return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS) return found;
    const LSTATUS copied = CopyName(name, lpName, lpcchName);
    if (copied != ERROR_SUCCESS) return copied;
    // The store keeps neither classes nor write times, so the class comes back empty and the time
    // as zero.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
      lpClass[0] = L'\0';
      *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) std::memset(lpftLastWriteTime, 0, 8);
    return ERROR_SUCCESS;
  });
}

// Values come in the order they were first set. The value is copied out of the store first, then
// the name goes to the caller, then the type and data.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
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
      value = key->values[dwIndex];
      return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS) return found;
    // The name and its count are written before the data size is checked. After ERROR_MORE_DATA
    // for the data the count no longer includes the terminator: "ThreadingModel" leaves 14, and a
    // retry with 14 would fail on the name, so the caller has to set the count again.
    const LSTATUS copied = CopyName(value.name, lpValueName, lpcchValueName);
    if (copied != ERROR_SUCCESS) return copied;
    return HandOut(QueryBytes(value, true), value.type, lpType, lpData, lpcbData);
  });
}
