// Converting between narrow and wide text the Windows way. Natively the ANSI code page is UTF-8
// (CP_ACP and CP_UTF8 mean the same), and wide text is UTF-32 in wchar_t; what isn't a character in
// the source becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "platform/native/base/win_types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// With cchWideChar 0, the count needed; else the count written (the terminator included when
// cbMultiByte is -1), or 0 and ERROR_INSUFFICIENT_BUFFER when it doesn't fit.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

namespace quorvel::platform {

std::string WideToNarrow(std::wstring_view text);
std::wstring NarrowToWide(std::string_view text);

}  // namespace quorvel::platform
