// The Win32 file calls the reader makes, over POSIX, with the Windows values of their constants.
//
// Behaviour the callers rely on: a file opened for reading with read and write sharing can be read while
// another process writes it; OPEN_EXISTING refuses a missing file; only regular files open, and "NUL", the
// null device, as on Windows (a directory gives ERROR_ACCESS_DENIED, a FIFO, device or socket
// ERROR_NOT_SUPPORTED, each with an error detail that names it, and a FIFO never blocks the open); the sequential-scan flag becomes the kernel's sequential
// read-ahead hint; a read that succeeds leaves the last error alone, as on Windows; a move without a high
// part takes a signed 32-bit distance and refuses a result below 0 or at or above 2^32, leaving the
// position alone; the size query reports both halves of the 64-bit size.
// Sharing modes are not enforced against other openers: POSIX has no mandatory sharing, and every caller
// here asks for the widest.
#pragma once

#include "platform/native/base/kernel_object.h"
#include "platform/native/base/win_types.h"
#include "platform/native/com/com_interfaces.h"

#include <string>

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_FILE_INVALID = 1006;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Only named so that the signatures match; asynchronous reads are not offered natively.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);

// What the system knows of an open file. Natively the volume serial number is the device the file lies
// on and the file index its inode, so that two handles name the same file exactly when both agree; the
// times are the change times in Windows units (100 ns since 1601), the link count the hard links.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

namespace quorvel::platform {
// What the file calls share: a wide name's UTF-8 form (false for one that has none: a lone surrogate, a
// value past U+10FFFF), and the Win32 code for an errno value.
bool WideToUtf8(LPCWSTR wide, std::string* utf8);
DWORD ErrorFromErrno(int error);
}  // namespace quorvel::platform
