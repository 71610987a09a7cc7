// Conversions between the command line's UTF-8 and the platform's wide characters (UTF-16 on Windows,
// UTF-32 natively).
#pragma once

#include <string>

namespace quorvel::cli {

// False for bytes that are not UTF-8.
bool Utf8ToWide(const std::string& utf8, std::wstring* pWide);
std::string WideToUtf8(const std::wstring& wide);

}  // namespace quorvel::cli
