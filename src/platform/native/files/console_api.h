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

// The C runtime's translation mode of a descriptor. Windows opens the standard streams in text mode
// (LF written becomes CR LF); here every stream is binary, so _setmode changes nothing and reports the
// binary mode as the one before.
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
int _setmode(int fd, int mode);
int _fileno(std::FILE* pStream);
