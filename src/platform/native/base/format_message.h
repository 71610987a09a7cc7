// FormatMessageW and FormatMessageA for the Win32 codes this platform layer answers with, so that a
// caller written against the Windows API alone turns a failure into words the same way in both builds.
//
// Only FORMAT_MESSAGE_FROM_SYSTEM is served, into the caller's buffer; inserts are never expanded (the
// texts hold none). Like the system's, every text ends in a full stop and "\r\n". When the failing layer
// left a note for the code on this thread (error_detail.h), the note follows the text after a colon, in
// place of the full stop. A code without a text answers 0 with ERROR_MR_MID_NOT_FOUND.
#pragma once

#include <cstdarg>

#include "platform/native/base/win_types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400u;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FFu;

// Writes the text of dwMessageId (a Win32 code, or an HRESULT of the Win32 facility) into lpBuffer,
// nSize characters with the terminating zero; returns the characters written without it, or 0 with
// ERROR_INSUFFICIENT_BUFFER when the buffer is too small and ERROR_INVALID_PARAMETER for a request this
// layer does not serve (another source, an allocated buffer, no buffer).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
// The same text as UTF-8 bytes.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
