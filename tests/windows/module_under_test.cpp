#include "windows/module_under_test.h"

#include <vector>

namespace quorvel::wintest {
namespace {

// The build gives host paths; under Wine a rooted path names the same file on the drive of the
// working directory, and GetFullPathNameW spells it out with that drive letter.
std::wstring FullPath(const char* host_path) {
  std::wstring wide;
  for (const char* p = host_path; *p; ++p) wide.push_back(static_cast<wchar_t>(*p == '/' ? '\\' : *p));
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::vector<wchar_t> full(size);
  DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  return n > 0 && n < size ? std::wstring(full.data(), n) : wide;
}

}  // namespace

std::wstring ModulePath() { return FullPath(QUORVEL_MODULE_FILE); }

std::wstring CommandPath() { return FullPath(QUORVEL_COMMAND_FILE); }

std::wstring MediaPath(const std::wstring& name) { return FullPath(QUORVEL_WINDOWS_MEDIA_DIR) + L"\\" + name; }

}  // namespace quorvel::wintest
