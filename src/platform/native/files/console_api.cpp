/*
 * Represents the three standard streams by static objects whose addresses serve as handles, and
 * maps those handles back to descriptors 0, 1 and 2. A handle is recognised by comparing
 * addresses, so an unknown one is never dereferenced. The remaining functions give C runtime calls
 * their Windows names.
 */
#include "platform/native/files/console_api.h"

#include <string>

#include "platform/native/files/file_api.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace {

class StdStream final : public quorvel::platform::KernelObject {
 public:
  explicit StdStream(int fd) : m_fd(fd) {}
  void Close() override {}
  int Descriptor() const { return m_fd; }

 private:
  int m_fd;
};

StdStream g_stdStreams[3] = {StdStream(0), StdStream(1), StdStream(2)};

}  // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
  switch (nStdHandle) {
    case STD_INPUT_HANDLE:
      return &g_stdStreams[0];
    case STD_OUTPUT_HANDLE:
      return &g_stdStreams[1];
    case STD_ERROR_HANDLE:
      return &g_stdStreams[2];
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
}

DWORD GetFileType(HANDLE hFile) {
  for (StdStream& s : g_stdStreams) {
    if (hFile != &s) continue;
    struct stat st {};
    // Fails when the descriptor is closed, for example when the process was started without it;
    // the handle is then reported as invalid.
    if (fstat(s.Descriptor(), &st) != 0) break;
    // Lets a caller tell an unclassified device from a failure, since both return
    // FILE_TYPE_UNKNOWN.
    SetLastError(ERROR_SUCCESS);
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}

int _setmode(int fd, int mode) {
  if (fd < 0 || (mode != _O_TEXT && mode != _O_BINARY)) {
    errno = EINVAL;
    return -1;
  }
  return _O_BINARY;
}

int _fileno(std::FILE* pStream) { return fileno(pStream); }

std::FILE* _wfopen(const wchar_t* pszName, const wchar_t* pszMode) {
  std::string name, mode;
  if (pszName == nullptr || pszMode == nullptr || !quorvel::platform::WideToUtf8(pszName, &name) ||
      !quorvel::platform::WideToUtf8(pszMode, &mode)) {
    // With both pointers present, only a failed conversion of the name or the mode leads here.
    errno = pszName == nullptr || pszMode == nullptr ? EINVAL : EILSEQ;
    return nullptr;
  }
  return std::fopen(name.c_str(), mode.c_str());
}

int quorvel::platform::StdStreamDescriptor(HANDLE h) {
  for (StdStream& s : g_stdStreams) {
    if (h == &s) return s.Descriptor();
  }
  return -1;
}
