// Names of files rather than their contents: the full form of a name, a file's attributes, and the files of
// a folder that match a pattern (FindFirstFileW), with the Windows values and layout.
//
// Natively a name is a POSIX path: '/' separates folders, the full form of a relative name is the current
// folder joined to it (kept as it is: "." and ".." stay, since POSIX resolves them through links), and a
// pattern's '*' and '?' match case-sensitively, as the names themselves compare here.
#pragma once

#include "platform/native/base/win_types.h"
#include "platform/native/files/file_api.h"

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// With a buffer too small (nBufferLength characters, the terminator included), the count needed with
// the terminator; else the count written without it; 0 with the last error on failure. lpFilePart is
// not offered (it must be null).
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for anything else that exists (links
// followed), INVALID_FILE_ATTRIBUTES with the last error when the name leads nowhere.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// The first entry of the folder in lpFileName whose name matches its last part ('*' any run of
// characters, '?' any one), "." and ".." included as on Windows; INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when none does (ERROR_PATH_NOT_FOUND when the folder is missing). The entries are
// read when the search starts; FindNextFileW gives the rest (FALSE with ERROR_NO_MORE_FILES after the
// last), FindClose ends the search.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
