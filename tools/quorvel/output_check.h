// What the commands share about files and output: a failed open or write said in words, the output
// that must never be the input, and the end of standard output checked.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// Opens the null device on each of the standard descriptors 0, 1 and 2 that is closed at start, before
// the command opens anything: a file the command opens next must never become its standard output or
// error. The device is opened for reading only, so that output meant for a closed standard output fails
// as a write and is reported, instead of vanishing.
void ReserveStandardStreams();

// Whether standard output (or error) is the file named, by identity (device and file number, as the
// system sees through links and other names); false where either cannot be told.
bool StandardOutputIs(const std::string& fileUtf8);
bool StandardErrorIs(const std::string& fileUtf8);

// The files a command reads (its inputs and the module it loads) against where its standard output and
// error lead: a command never writes what it reads. Empty when they differ; else the file's name, with
// the reason in *pWhy and *pbErrorToo set when standard error leads there too (then say nothing there).
std::string StandardStreamsOntoInputs(const std::vector<std::string>& inputsUtf8, std::string* pWhy,
                                      bool* pbErrorToo);

// Flushes standard output; on a failed write (a full device, a closed descriptor) says so on standard
// error, naming the command, and returns kExitFailure; else kExitOk.
int FinishStandardOutput(const char* pszWhere);

}  // namespace quorvel::cli
