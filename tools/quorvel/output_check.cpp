#include "output_check.h"

#include <cerrno>
#include <cstring>

#include "cli_args.h"
#include "cli_text.h"
#include "hresult_text.h"

namespace quorvel::cli {

namespace {

struct FileIdentity {
  unsigned long long volume = 0, index = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
};

// The volume's serial number and the file's index on it: the same exactly when two names or handles lead
// to one file, through links and other names too.
std::optional<FileIdentity> IdentityOfFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A standard stream has one only when it is a file on a disk (not a terminal, a pipe or nothing).
std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  return IdentityOfFile(h);
}

std::optional<FileIdentity> IdentityOfStream(int fd) {
  return IdentityOfHandle(GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : fd == 2 ? STD_ERROR_HANDLE : STD_INPUT_HANDLE));
}

std::optional<FileIdentity> IdentityOfName(const std::string& utf8) {
  const std::optional<std::wstring> wide = PathToWide(utf8);
  if (!wide || wide->empty()) return std::nullopt;
  const HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> id = IdentityOfFile(h);
  CloseHandle(h);
  return id;
}

bool StreamIs(int fd, const std::string& fileUtf8) {
  const std::optional<FileIdentity> stream = IdentityOfStream(fd);
  if (!stream) return false;
  const std::optional<FileIdentity> file = IdentityOfName(fileUtf8);
  return file && *file == *stream;
}

}  // namespace

void ReserveStandardStreams() {
  // In order: the lowest free descriptor is the one each open takes. A closed one answers no type and an
  // invalid handle.
  // The handles stay open for the life of the process, held here: each is a standard stream now.
  static HANDLE s_hReserved[3] = {};
  const DWORD streams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const DWORD n = streams[i];
    const HANDLE h = GetStdHandle(n);
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        (GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() != ERROR_INVALID_HANDLE)) {
      continue;
    }
    const HANDLE hNull = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (hNull == INVALID_HANDLE_VALUE) continue;
    if (SetStdHandle(n, hNull)) {
      s_hReserved[i] = hNull;
    } else {
      CloseHandle(hNull);
    }
  }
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
  const std::optional<std::wstring> wide = PathToWide(fileUtf8);
  const DWORD dwAttributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
  const std::string text = SystemErrorText(dwError);
  return text.empty() ? "cannot open the file (error " + std::to_string(dwError) + ")" : text;
}

std::FILE* OpenOutputFile(const std::string& fileUtf8, std::string* pWhy) {
  const std::optional<std::wstring> wide = PathToWide(fileUtf8);
  if (!wide) {
    *pWhy = "cannot write: the name is not valid UTF-8";
    return nullptr;
  }
  std::FILE* pFile = _wfopen(wide->c_str(), L"wb");
  if (pFile == nullptr) *pWhy = std::string("cannot write: ") + std::strerror(errno);
  return pFile;
}

bool IsSameFile(const std::string& aUtf8, const std::string& bUtf8) {
  const std::optional<FileIdentity> a = IdentityOfName(aUtf8);
  const std::optional<FileIdentity> b = a ? IdentityOfName(bUtf8) : std::nullopt;
  return a && b && *a == *b;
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
