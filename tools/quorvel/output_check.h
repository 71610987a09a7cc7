// What the commands share about files and output: a failed open or write said in words, the output
// that must never be the input, and the end of standard output checked.
#pragma once

#include <cstdio>
#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

// Why the file (UTF-8 name) did not open, with dwError the open's error code: "is a directory" for a
// folder, else the system's text for the code.
std::string OpenFailureText(const std::string& fileUtf8, DWORD dwError);

// Opens fileUtf8 for writing (binary, created or truncated); null with the reason in *pWhy.
std::FILE* OpenOutputFile(const std::string& fileUtf8, std::string* pWhy);

// True when both names lead to the same file (through links too). A name that does not exist yet is no
// existing file.
bool IsSameFile(const std::string& aUtf8, const std::string& bUtf8);

// Flushes standard output; on a failed write (a full device, a closed descriptor) says so on standard
// error, naming the command, and returns kExitFailure; else kExitOk.
int FinishStandardOutput(const char* pszWhere);

}  // namespace quorvel::cli
