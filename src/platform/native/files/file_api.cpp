// POSIX implementation of the file calls. Each handle keeps its own 64-bit position and reads with
// pread at it, so a position query (a move by 0 from FILE_CURRENT) is answered without a system call:
// the streaming path asks for it after every sample.
#include "platform/native/files/file_api.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/native/base/error_detail.h"
#include "platform/native/files/console_api.h"
#include "platform/native/files/file_faults.h"

namespace quorvel::platform {
namespace {

class NativeFile final : public KernelObject {
 public:
  NativeFile(int fd, bool bRead, bool bWrite) : m_fd(fd), m_bRead(bRead), m_bWrite(bWrite) {}
  ~NativeFile() override { ::close(m_fd); }
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  int Descriptor() const { return m_fd; }
  bool CanRead() const { return m_bRead; }
  bool CanWrite() const { return m_bWrite; }
  std::uint64_t Position() const { return m_position; }
  void SetPosition(std::uint64_t position) { m_position = position; }

 private:
  int m_fd;
  bool m_bRead;
  bool m_bWrite;
  std::uint64_t m_position = 0;
};

}  // namespace

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
    case EILSEQ: return ERROR_INVALID_NAME;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_READ_FAULT;
  }
}

namespace {

// A directory stands where a file was asked for, as Windows answers it; anything else that is no regular
// file is a kind of object this layer does not offer.
DWORD NonRegularFileError(mode_t mode) { return S_ISDIR(mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED; }

std::string NonRegularFileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "is a character device, not a regular file";
  if (S_ISBLK(mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

}  // namespace

// wchar_t holds UTF-32 here. Surrogate code points and values beyond U+10FFFF have no UTF-8 form, so such
// a name is refused rather than mangled into a different file.
bool WideToUtf8(LPCWSTR wide, std::string* utf8) {
  for (; *wide != L'\0'; ++wide) {
    const auto c = static_cast<std::uint32_t>(*wide);
    if (c < 0x80) {
      utf8->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8->push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      utf8->push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      utf8->push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

namespace {

NativeFile* FileFromHandle(HANDLE h) {
  // Only files are handed to these calls; a thread or event handle here is a caller's error that the
  // platform cannot detect without type information, as on Windows.
  return static_cast<NativeFile*>(ObjectFromHandle(h));
}

// The descriptor of a file's handle or of a standard handle, or -1.
int DescriptorOf(HANDLE h) {
  const int fd = StdStreamDescriptor(h);
  if (fd >= 0) return fd;
  const NativeFile* file = FileFromHandle(h);
  return file == nullptr ? -1 : file->Descriptor();
}

// The file of a synchronous read or write, or null with the reason set when the call cannot be made.
NativeFile* TransferTarget(HANDLE hFile, LPCVOID lpBuffer, DWORD cb, LPOVERLAPPED lpOverlapped, bool bWrite) {
  NativeFile* file = FileFromHandle(hFile);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && cb > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(bWrite ? file->CanWrite() : file->CanRead())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

// Reads at a position below 2^63: the count delivered, or -errno. Through syscall() rather than pread():
// libc's pread is a cancellation point and brackets the call with the cancellation state in a process
// with threads, and the plain call is measurably faster on the streaming path (bench/ab_play, docs/perf).
inline long ReadAt(int fd, void* buffer, std::size_t cb, std::uint64_t position) {
  const long got = ::syscall(SYS_pread64, fd, buffer, cb, static_cast<off_t>(position));
  return got < 0 ? -static_cast<long>(errno) : got;
}

// Whether the test seam makes this call fail; outside tests one relaxed load.
bool Fails(FileCall call) {
  return detail::FileSeamInUse() && detail::CountFileCall(call) == detail::FaultVerdict::Fail;
}

// The file's size, or -1 with the last error set.
std::int64_t SizeOf(const NativeFile* file) {
  struct stat st {};
  if (::fstat(file->Descriptor(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

// The end of a move from `base` by `distance`: a result below 0, beyond the 64-bit range, or (without a high
// part) at or above 2^32 is refused and leaves the position alone.
inline DWORD MoveTo(NativeFile* file, std::int64_t base, std::int64_t distance, PLONG lpDistanceToMoveHigh) {
  if ((distance > 0 && base > INT64_MAX - distance)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // A caller without a high part can only be told a 32-bit position.
  if (lpDistanceToMoveHigh == nullptr && target > static_cast<std::int64_t>(UINT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  file->SetPosition(static_cast<std::uint64_t>(target));
  if (lpDistanceToMoveHigh != nullptr) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

// A move from the end asks the file its size.
DWORD MoveFromEnd(NativeFile* file, std::int64_t distance, PLONG lpDistanceToMoveHigh) {
  const std::int64_t size = SizeOf(file);
  if (size < 0) return INVALID_SET_FILE_POINTER;
  return MoveTo(file, size, distance, lpDistanceToMoveHigh);
}

inline DWORD Move(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  NativeFile* file = FileFromHandle(hFile);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is the signed 32-bit value alone.
  std::int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
        static_cast<std::uint32_t>(lDistanceToMove));
  }
  switch (dwMoveMethod) {
    case FILE_BEGIN: return MoveTo(file, 0, distance, lpDistanceToMoveHigh);
    case FILE_CURRENT:
      return MoveTo(file, static_cast<std::int64_t>(file->Position()), distance, lpDistanceToMoveHigh);
    case FILE_END: return MoveFromEnd(file, distance, lpDistanceToMoveHigh);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
}

// SetFilePointer while the test seam is in use.
DWORD CheckedMove(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                    DWORD dwMoveMethod) {
  if (Fails(FileCall::SetFilePointer)) return INVALID_SET_FILE_POINTER;
  return Move(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
}

// A read the system refused (`got` is -errno): nothing delivered, the error as the last error.
BOOL FailRead(long got, LPDWORD pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  SetLastError(ErrorFromErrno(static_cast<int>(-got)));
  return FALSE;
}

// Reads on from cbDone bytes into the read until cbWanted are in or the end is reached. A regular file
// delivers everything up to its end; only a signal or a file that shrinks under us gives less.
BOOL ReadOn(NativeFile* file, unsigned char* out, DWORD cbWanted, DWORD cbDone, LPDWORD pcbRead) {
  while (cbDone < cbWanted) {
    const std::uint64_t position = file->Position() + cbDone;
    if (position > static_cast<std::uint64_t>(INT64_MAX)) break;
    const long got = ReadAt(file->Descriptor(), out + cbDone, cbWanted - cbDone, position);
    if (got < 0) {
      if (got == -EINTR) continue;
      return FailRead(got, pcbRead);
    }
    if (got == 0) break;
    cbDone += static_cast<DWORD>(got);
  }
  file->SetPosition(file->Position() + cbDone);
  if (pcbRead != nullptr) *pcbRead = cbDone;
  return TRUE;
}

// The common read's first answer was not the whole count: an error, the end, or a part.
BOOL ReadOnAfter(NativeFile* file, unsigned char* out, DWORD cbWanted, long got, LPDWORD pcbRead) {
  if (got == -EINTR) return ReadOn(file, out, cbWanted, 0, pcbRead);
  if (got < 0) return FailRead(got, pcbRead);
  if (got == 0) {
    if (pcbRead != nullptr) *pcbRead = 0;
    return TRUE;
  }
  return ReadOn(file, out, cbWanted, static_cast<DWORD>(got), pcbRead);
}

// ReadFile with every check, in the order its failures are reported: the seam, the handle, the arguments,
// the access, then the seam's short read.
BOOL CheckedRead(HANDLE hFile, LPVOID lpBuffer, DWORD cbToRead, LPDWORD pcbRead,
                                   LPOVERLAPPED lpOverlapped) {
  if (pcbRead != nullptr) *pcbRead = 0;
  if (Fails(FileCall::ReadFile)) return FALSE;
  NativeFile* file = TransferTarget(hFile, lpBuffer, cbToRead, lpOverlapped, false);
  if (file == nullptr) return FALSE;
  const DWORD cbWanted = detail::FileSeamInUse() ? detail::LimitReadSize(cbToRead) : cbToRead;
  return ReadOn(file, static_cast<unsigned char*>(lpBuffer), cbWanted, 0, pcbRead);
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::FileCall;
using quorvel::platform::NativeFile;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
  if (quorvel::platform::Fails(FileCall::CreateFile)) return INVALID_HANDLE_VALUE;
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (!quorvel::platform::WideToUtf8(lpFileName, &path) || path.empty()) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }

  // The null device has its Windows name; it is the one device that opens.
  const bool bNullDevice = path == "NUL";
  if (bNullDevice) path = "/dev/null";

  const bool bRead = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool bWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC;
  flags |= bWrite ? (bRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && !bWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  // Opened without blocking: a FIFO with no writer would otherwise hold open() until one comes, and such
  // a file is refused just below anyway. On a regular file the flag changes nothing, and it is cleared.
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const DWORD error = quorvel::platform::ErrorFromErrno(errno);
    if (errno == EISDIR) SetErrorDetail(error, path + ": is a directory");
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const DWORD error = quorvel::platform::ErrorFromErrno(errno);
    ::close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Only regular files are files here. A directory opens read-only under POSIX, and a FIFO, a device or
  // a socket has no size and no positions: /dev/zero would be searched for ever and a FIFO read by
  // whoever writes it. Each is refused with what it is.
  if (!S_ISREG(st.st_mode) && !(bNullDevice && S_ISCHR(st.st_mode))) {
    ::close(fd);
    const DWORD error = quorvel::platform::NonRegularFileError(st.st_mode);
    SetErrorDetail(error, path + ": " + quorvel::platform::NonRegularFileKind(st.st_mode));
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else if ((dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) != 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  }

  auto* file = new (std::nothrow) NativeFile(fd, bRead, bWrite);
  if (file == nullptr) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<quorvel::platform::KernelObject*>(file);
}

// The common read (no seam in use, a readable file, a buffer and a count, no overlapped structure) is one
// pread; everything else, and a read that comes back short, goes on out of line.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Null, INVALID_HANDLE_VALUE (-1) and the current-thread pseudo handle (-2) in one comparison.
  if (quorvel::platform::detail::FileSeamInUse() || lpOverlapped != nullptr ||
      reinterpret_cast<std::uintptr_t>(hFile) + 2 <= 2 || lpBuffer == nullptr || nNumberOfBytesToRead == 0)
      [[unlikely]] {
    return quorvel::platform::CheckedRead(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                                          lpOverlapped);
  }
  auto* file = static_cast<NativeFile*>(static_cast<quorvel::platform::KernelObject*>(hFile));
  if (!file->CanRead()) [[unlikely]] {
    return quorvel::platform::CheckedRead(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                                          lpOverlapped);
  }
  const std::uint64_t position = file->Position();
  const std::size_t cb = nNumberOfBytesToRead;
  auto* out = static_cast<unsigned char*>(lpBuffer);
  if (static_cast<std::int64_t>(position) < 0) [[unlikely]] {
    return quorvel::platform::ReadOn(file, out, static_cast<DWORD>(cb), 0, lpNumberOfBytesRead);
  }
  const long got = quorvel::platform::ReadAt(file->Descriptor(), out, cb, position);
  if (static_cast<std::size_t>(got) != cb) [[unlikely]] {
    return quorvel::platform::ReadOnAfter(file, out, static_cast<DWORD>(cb), got, lpNumberOfBytesRead);
  }
  file->SetPosition(position + static_cast<std::size_t>(got));
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(got);
  return TRUE;  // a read that succeeds leaves the last error alone, as on Windows
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  NativeFile* file =
      quorvel::platform::TransferTarget(hFile, lpBuffer, nNumberOfBytesToWrite, lpOverlapped, true);
  if (file == nullptr) return FALSE;
  const auto* in = static_cast<const unsigned char*>(lpBuffer);
  DWORD cbDone = 0;
  while (cbDone < nNumberOfBytesToWrite) {
    const std::uint64_t position = file->Position() + cbDone;
    const ssize_t put = ::pwrite(file->Descriptor(), in + cbDone, nNumberOfBytesToWrite - cbDone,
                                 static_cast<off_t>(position));
    if (put < 0) {
      if (errno == EINTR) continue;
      file->SetPosition(file->Position() + cbDone);
      if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = cbDone;
      SetLastError(quorvel::platform::ErrorFromErrno(errno));
      return FALSE;
    }
    cbDone += static_cast<DWORD>(put);
  }
  file->SetPosition(file->Position() + cbDone);
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = cbDone;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  if (quorvel::platform::detail::FileSeamInUse()) [[unlikely]] {
    return quorvel::platform::CheckedMove(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
  }
  return quorvel::platform::Move(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  if (quorvel::platform::Fails(FileCall::GetFileSize)) return INVALID_FILE_SIZE;
  NativeFile* file = quorvel::platform::FileFromHandle(hFile);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  const std::int64_t signedSize = quorvel::platform::SizeOf(file);
  if (signedSize < 0) return INVALID_FILE_SIZE;
  const auto size = static_cast<std::uint64_t>(signedSize);
  if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

namespace {

FILETIME WindowsTime(const struct timespec& ts) {
  // 100-ns units since 1601-01-01, which lies 11644473600 s before the Unix epoch.
  const std::uint64_t units = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                              static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  const int fd = quorvel::platform::DescriptorOf(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpFileInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0) {
    SetLastError(quorvel::platform::ErrorFromErrno(errno));
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  info.dwFileAttributes = S_ISDIR(st.st_mode) ? 0x10u : FILE_ATTRIBUTE_NORMAL;
  info.ftCreationTime = WindowsTime(st.st_ctim);
  info.ftLastAccessTime = WindowsTime(st.st_atim);
  info.ftLastWriteTime = WindowsTime(st.st_mtim);
  // The device number in 32 bits: major and minor each fit their half on every device this runs on.
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  info.dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const auto inode = static_cast<std::uint64_t>(st.st_ino);
  info.nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info.nFileIndexLow = static_cast<DWORD>(inode);
  *lpFileInformation = info;
  return TRUE;
}

BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
  const int target = nStdHandle == STD_INPUT_HANDLE    ? 0
                     : nStdHandle == STD_OUTPUT_HANDLE ? 1
                     : nStdHandle == STD_ERROR_HANDLE  ? 2
                                                       : -1;
  const int fd = quorvel::platform::DescriptorOf(hHandle);
  if (target < 0 || fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (fd != target && ::dup2(fd, target) < 0) {
    SetLastError(quorvel::platform::ErrorFromErrno(errno));
    return FALSE;
  }
  // A standard stream is inherited by what the process starts; the file's own descriptor is not.
  const int flags = ::fcntl(target, F_GETFD);
  if (flags >= 0) ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
  return TRUE;
}
