// Loading modules the way Windows names it, over the dynamic linker.
//
// An HMODULE here is, as on Windows, the address at which the module is mapped, and every call that
// takes one accepts any address inside a module, so code without a DllMain can name its own module by
// the address of one of its functions. "ole32.dll" names the platform's own COM functions: loading it
// gives a pseudo module whose GetProcAddress finds them (CoInitializeEx and the rest), so that code
// which looks them up at run time finds the same ones it would call directly.
#pragma once

#include "platform/native/base/win_types.h"

using FARPROC = INT_PTR(WINAPI*)();

#define GET_MODULE_HANDLE_EX_FLAG_PIN (0x1)
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT (0x2)
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS (0x4)

// Null and ERROR_MOD_NOT_FOUND when the module cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
// Null and ERROR_PROC_NOT_FOUND for a missing name; ordinals are not supported.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// A loaded module by name without loading it, or the main program for null.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The module's path (the main program's for null), truncated and terminated to fit nSize with
// ERROR_INSUFFICIENT_BUFFER as Windows does; the count of characters copied, without the terminator.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Nothing to switch off natively: modules get no thread notifications.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// The character-set-neutral names, mapped as a Unicode build maps them.
#define LoadLibrary LoadLibraryW
#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW
#define GetModuleFileName GetModuleFileNameW
