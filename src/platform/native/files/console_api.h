// The standard handles of the process and the kind of device behind them: GetStdHandle and GetFileType,
// with the Windows values, so that a command can tell a terminal from a pipe or a file.
#pragma once

#include <cstdio>

#include "platform/native/base/kernel_object.h"
#include "platform/native/base/win_types.h"

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;

// The handle of standard input, output or error; INVALID_HANDLE_VALUE (ERROR_INVALID_HANDLE) for any
// other number. The handles live as long as the process: closing one does nothing.
HANDLE GetStdHandle(DWORD nStdHandle);
// FILE_TYPE_CHAR for a terminal, FILE_TYPE_PIPE for a pipe or socket, FILE_TYPE_DISK for a file. Only the
// standard handles are known here; any other handle answers FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE.
DWORD GetFileType(HANDLE hFile);

// Makes hHandle the process's standard input, output or error. Natively the handle's descriptor becomes
// the standard one (0, 1 or 2; kept across exec), and the handle stays the caller's: closing it later
// closes the standard stream only where it already was that descriptor, as closing the handle of a
// standard stream does on Windows. FALSE with ERROR_INVALID_HANDLE for any other number or a handle
// that is no file.
BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle);

namespace quorvel::platform {
// The descriptor behind a standard handle of GetStdHandle, or -1 for any other handle.
int StdStreamDescriptor(HANDLE h);
}  // namespace quorvel::platform

// The C runtime's translation mode of a descriptor. Windows opens the standard streams in text mode
// (LF written becomes CR LF); here every stream is binary, so _setmode changes nothing and reports the
// binary mode as the one before.
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
int _setmode(int fd, int mode);
int _fileno(std::FILE* pStream);
// fopen with a wide name and mode: null with errno EILSEQ for a name without a UTF-8 form.
std::FILE* _wfopen(const wchar_t* pszName, const wchar_t* pszMode);
