/*
 * Helpers around the command's files and its standard output. Names arrive as UTF-8 and go through
 * a conversion on Windows, and failures are turned into text or an exit code for the caller to
 * pass on.
 */
#include "output_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli_args.h"
#include "hresult_text.h"

namespace quorvel::cli {

namespace {

// Windows names files in UTF-16; elsewhere a name is its bytes, whatever the locale says.
std::filesystem::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  // A name that is not valid UTF-8 falls through to the plain construction below.
  const std::optional<std::wstring> wide = Utf8ToWide(utf8);
  if (wide) return std::filesystem::path(*wide);
#endif
  return std::filesystem::path(utf8);
}

}  // namespace

std::string OpenFailureText(const std::string& fileUtf8, DWORD dwError) {
  std::error_code ec;
  // Checked first, as a directory would otherwise get the text of dwError. The error_code overload
  // reports trouble as false instead of throwing.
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
  // Compares the files themselves, so two spellings of one path match; if the comparison fails,
  // the answer is false.
  return std::filesystem::equivalent(PathOf(aUtf8), PathOf(bUtf8), ec) && !ec;
}

int FinishStandardOutput(const char* pszWhere) {
  // ferror may recall an earlier write, so a stale errno is cleared to keep it from being given as
  // the reason.
  errno = 0;
  const bool bFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!bFailed) return kExitOk;
  // Saved before fprintf can change it.
  const int error = errno;
  std::fprintf(stderr, "%s: standard output: write failed%s%s\n", pszWhere, error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return kExitFailure;
}

}  // namespace quorvel::cli
