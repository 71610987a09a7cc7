/*
 * Answers Windows-style questions about names on a POSIX file system. Wide names pass through
 * NameToUtf8 before the system sees them, and failures leave a Windows code as the last error. A
 * search runs in three steps: FindFirstFileW reads the folder once and keeps the matching entries
 * in a FileSearch, whose pointer serves as the handle; FindNextFileW walks that stored list by its
 * index; FindClose deletes it. The folder is closed before FindFirstFileW returns, so an open
 * search holds memory but no descriptor.
 */
#include "platform/native/files/find_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/native/base/kernel_object.h"
#include "platform/native/base/string_conversion.h"

namespace quorvel::platform {
namespace {

// A name's UTF-8 form, or false for one that has none (a lone surrogate, a value past U+10FFFF).
bool NameToUtf8(LPCWSTR wide, std::string* utf8) {
  if (!WideToUtf8(wide, utf8)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // An empty name is refused here, which is why GetFullPathNameW may call name.front() without a
  // test of its own.
  if (utf8->empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// '*' any run of characters (none too), '?' any one; the rest as it is. Iterative, with one point to go
// back to: the last '*' seen, so that no pattern costs more than the product of the two lengths.
bool Matches(const std::wstring& pattern, const std::wstring& name) {
  std::size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, so it stays a wildcard even where the name
    // itself holds a '*'.
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++, starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (starP != std::wstring::npos) {
      // Lets the last star take one more character and tries again behind it. With "a*bc" and
      // "abbc", 'c' fails against the second 'b', so p goes back to 2, n becomes 2, and the rest
      // matches.
      p = starP + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

class FileSearch final : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry to hand out next; once it equals entries.size() the search is exhausted.
  std::size_t next = 0;
};

// A null object stays null through the cast, and the callers report it as ERROR_INVALID_HANDLE.
FileSearch* SearchFromHandle(HANDLE h) { return static_cast<FileSearch*>(ObjectFromHandle(h)); }

}  // namespace
}  // namespace quorvel::platform

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  // A null buffer is accepted only with length 0, which asks for the size needed.
  if (lpFileName == nullptr || lpFilePart != nullptr || (lpBuffer == nullptr && nBufferLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  if (!quorvel::platform::NameToUtf8(lpFileName, &name)) return 0;
  std::wstring full;
  if (name.front() != '/') {
    std::vector<char> cwd(4096);
    // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; other
    // errors end it.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
      }
      cwd.resize(cwd.size() * 2);
    }
    full = quorvel::platform::NarrowToWide(cwd.data());
    // The root already ends in '/', so "/" and "a" give "/a", while "/tmp" and "a" give "/tmp/a".
    if (full.empty() || full.back() != L'/') full.push_back(L'/');
  }
  full += lpFileName;
  // Equality is too small as well, because the terminator needs a place: 5 characters with a
  // buffer of 5 return 6.
  if (full.size() >= nBufferLength) {
    if (full.size() + 1 > std::numeric_limits<DWORD>::max()) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    return static_cast<DWORD>(full.size() + 1);
  }
  wmemcpy(lpBuffer, full.c_str(), full.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(full.size());
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string name;
  if (!quorvel::platform::NameToUtf8(lpFileName, &name)) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    SetLastError(quorvel::platform::ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring whole = lpFileName;
  const std::size_t cut = whole.find_last_of(L'/');
  const std::wstring folder = cut == std::wstring::npos ? L"." : cut == 0 ? L"/" : whole.substr(0, cut);
  const std::wstring pattern = cut == std::wstring::npos ? whole : whole.substr(cut + 1);
  std::string folderUtf8;
  if (!quorvel::platform::NameToUtf8(folder.c_str(), &folderUtf8)) return INVALID_HANDLE_VALUE;
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* pDir = ::opendir(folderUtf8.c_str());
  if (pDir == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : quorvel::platform::ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* search = new (std::nothrow) quorvel::platform::FileSearch;
  if (search == nullptr) {
    ::closedir(pDir);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  while (const dirent* pEntry = ::readdir(pDir)) {
    const std::wstring name = quorvel::platform::NarrowToWide(pEntry->d_name);
    // cFileName must also hold the terminator, so a name of MAX_PATH characters or more is left
    // out of the results.
    if (name.size() >= MAX_PATH || !quorvel::platform::Matches(pattern, name)) continue;
    WIN32_FIND_DATAW found = {};
    struct stat st {};
    // Looked up relative to the open folder, so no path has to be joined; flag 0 follows links.
    if (::fstatat(::dirfd(pDir), pEntry->d_name, &st, 0) == 0) {
      found.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
      // A size of 0x100000005 is stored as high 1 and low 5.
      found.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
      found.nFileSizeLow = static_cast<DWORD>(st.st_size);
    } else {
      found.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;  // a link that leads nowhere is still a name here
    }
    wmemcpy(found.cFileName, name.c_str(), name.size() + 1);
    search->entries.push_back(found);
  }
  ::closedir(pDir);
  if (search->entries.empty()) {
    delete search;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = search->entries[search->next++];
  SetLastError(ERROR_SUCCESS);
  // Handed out as its KernelObject base, the type SearchFromHandle casts down from.
  return static_cast<quorvel::platform::KernelObject*>(search);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  quorvel::platform::FileSearch* search = quorvel::platform::SearchFromHandle(hFindFile);
  if (search == nullptr || lpFindFileData == nullptr) {
    SetLastError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  quorvel::platform::FileSearch* search = quorvel::platform::SearchFromHandle(hFindFile);
  if (search == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Frees the stored entries too, so the handle must not be used afterwards.
  delete search;
  return TRUE;
}
