#include "platform/native/base/format_message.h"

#include <cstring>
#include <string>

#include "platform/native/base/error_detail.h"
#include "platform/native/base/kernel_object.h"
#include "platform/native/base/string_conversion.h"

namespace {

struct MessageText {
  DWORD dwCode;
  const char* pszText;  // without the full stop
};

// Our own wording for every code the native layer sets (file, module, registry and memory calls); the
// numbers are the Win32 ones, so a code that travels inside an HRESULT reads the same.
constexpr MessageText kTexts[] = {
    {0, "The operation completed"},
    {2, "No such file"},
    {3, "No such folder on the path"},
    {4, "Too many files are open in this process"},
    {5, "Access denied"},
    {6, "The handle is not valid"},
    {8, "Not enough memory for this operation"},
    {13, "The data is not valid"},
    {14, "Out of memory"},
    {30, "The device cannot be read"},
    {32, "The file is in use by another process"},
    {38, "Reached the end of the file"},
    {50, "The request is not supported"},
    {80, "The file exists"},
    {87, "A parameter is not valid"},
    {112, "There is not enough space on the disk"},
    {122, "The data area passed is too small"},
    {123, "The file name is not valid"},
    {126, "The module cannot be found"},
    {127, "The module has no such entry point"},
    {131, "A move before the start of the file was asked for"},
    {183, "It already exists"},
    {193, "Not a module that can be loaded"},
    {234, "More data is available"},
    {259, "No more data is available"},
    {267, "The name is a folder, not a file"},
    {1009, "The registry store is damaged"},
    {1010, "The registry key cannot be opened or created"},
    {1012, "The registry store cannot be read"},
    {1013, "The registry store cannot be written"},
    {1015, "The registry store is damaged beyond repair"},
    {1018, "The registry key is marked for deletion"},
    {1168, "Element not found"},
};

constexpr DWORD kErrorMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND
constexpr DWORD kFacilityWin32 = 7;

bool TextFor(DWORD dwMessageId, std::string* pText) {
  // An HRESULT of the Win32 facility carries the code in its low word.
  DWORD dwCode = dwMessageId;
  if ((dwMessageId & 0x80000000u) != 0) {
    if (((dwMessageId >> 16) & 0x1FFFu) != kFacilityWin32) return false;
    dwCode = dwMessageId & 0xFFFFu;
  }
  for (const MessageText& m : kTexts) {
    if (m.dwCode != dwCode) continue;
    const std::string note = GetErrorDetail(dwCode);
    *pText = std::string(m.pszText) + (note.empty() ? "." : ": " + note) + "\r\n";
    return true;
  }
  return false;
}

bool Served(DWORD dwFlags, const void* pBuffer, DWORD nSize) {
  return (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) != 0 &&
         (dwFlags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) == 0 &&
         pBuffer != nullptr && nSize != 0;
}

// The text of dwMessageId for a call this layer serves, or false with the reason set as the last error.
bool TextForCall(DWORD dwFlags, const void* pBuffer, DWORD nSize, DWORD dwMessageId, std::string* pText) {
  if (!Served(dwFlags, pBuffer, nSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!TextFor(dwMessageId, pText)) {
    SetLastError(kErrorMessageNotFound);
    return false;
  }
  return true;
}

}  // namespace

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
  std::string text;
  if (!TextForCall(dwFlags, lpBuffer, nSize, dwMessageId, &text)) return 0;
  if (text.size() >= nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize, va_list*) {
  std::string text;
  if (!TextForCall(dwFlags, lpBuffer, nSize, dwMessageId, &text)) return 0;
  const std::wstring wide = quorvel::platform::NarrowToWide(text);
  if (wide.size() >= nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(lpBuffer, wide.c_str(), wide.size() + 1);
  return static_cast<DWORD>(wide.size());
}
