#include "output_check.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli_args.h"
#include "cli_text.h"
#include "hresult_text.h"

namespace quorvel::cli {

namespace {

// Windows names files in UTF-16; elsewhere a name is its bytes, whatever the locale says.
std::filesystem::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  const std::optional<std::wstring> wide = Utf8ToWide(utf8);
  if (wide) return std::filesystem::path(*wide);
#endif
  return std::filesystem::path(utf8);
}

struct FileIdentity {
  unsigned long long device = 0, index = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && index == o.index; }
};

// The identity of a standard stream (0, 1, 2) and of a named file. Windows: the volume's serial number
// and the file index; elsewhere the device and the inode.
#ifdef _WIN32
std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info)) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOfStream(int fd) {
  return IdentityOfHandle(GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : fd == 2 ? STD_ERROR_HANDLE : STD_INPUT_HANDLE));
}

std::optional<FileIdentity> IdentityOfName(const std::string& utf8) {
  const std::optional<std::wstring> wide = Utf8ToWide(utf8);
  if (!wide || wide->empty()) return std::nullopt;
  const HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> id = IdentityOfHandle(h);
  CloseHandle(h);
  return id;
}
#else
std::optional<FileIdentity> IdentityOfStream(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::optional<FileIdentity> IdentityOfName(const std::string& utf8) {
  struct stat st {};
  if (utf8.empty() || ::stat(utf8.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}
#endif

bool StreamIs(int fd, const std::string& fileUtf8) {
  const std::optional<FileIdentity> stream = IdentityOfStream(fd);
  if (!stream) return false;
  const std::optional<FileIdentity> file = IdentityOfName(fileUtf8);
  return file && *file == *stream;
}

}  // namespace

void ReserveStandardStreams() {
#ifndef _WIN32
  // In order: the lowest free descriptor is the one each open takes.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd && opened >= 0) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
#endif
}

bool StandardOutputIs(const std::string& fileUtf8) { return StreamIs(1, fileUtf8); }
bool StandardErrorIs(const std::string& fileUtf8) { return StreamIs(2, fileUtf8); }

std::string StandardStreamsOntoInputs(const std::vector<std::string>& inputsUtf8, std::string* pWhy,
                                      bool* pbErrorToo) {
  *pbErrorToo = false;
  std::string clash;
  for (const std::string& input : inputsUtf8) {
    if (input.empty()) continue;
    const bool bOut = StandardOutputIs(input), bErr = StandardErrorIs(input);
    if (bErr) *pbErrorToo = true;
    if ((bOut || bErr) && clash.empty()) {
      clash = input;
      *pWhy = std::string(bOut ? "standard output" : "standard error") +
              " leads to this file, which the command reads: refused, so that it is not overwritten";
    }
  }
  return clash;
}

std::string OpenFailureText(const std::string& fileUtf8, DWORD dwError) {
  std::error_code ec;
  if (std::filesystem::is_directory(PathOf(fileUtf8), ec)) return "is a directory";
  const std::string text = SystemErrorText(dwError);
  return text.empty() ? "cannot open the file (error " + std::to_string(dwError) + ")" : text;
}

std::FILE* OpenOutputFile(const std::string& fileUtf8, std::string* pWhy) {
#ifdef _WIN32
  const std::optional<std::wstring> wide = Utf8ToWide(fileUtf8);
  std::FILE* pFile = wide ? _wfopen(wide->c_str(), L"wb") : nullptr;
#else
  std::FILE* pFile = std::fopen(fileUtf8.c_str(), "wb");
#endif
  if (pFile == nullptr) *pWhy = std::string("cannot write: ") + std::strerror(errno);
  return pFile;
}

bool IsSameFile(const std::string& aUtf8, const std::string& bUtf8) {
  std::error_code ec;
  return std::filesystem::equivalent(PathOf(aUtf8), PathOf(bUtf8), ec) && !ec;
}

int FinishStandardOutput(const char* pszWhere) {
  errno = 0;
  const bool bFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!bFailed) return kExitOk;
  const int error = errno;
  // pszWhere is "quorvel" or "quorvel: COMMAND"; the line keeps the one form.
  std::string what = pszWhere;
  what = what.size() > 9 ? what.substr(9) + ": standard output" : std::string("standard output");
  PrintMessage(what, std::string("write failed") + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  return kExitFailure;
}

}  // namespace quorvel::cli
