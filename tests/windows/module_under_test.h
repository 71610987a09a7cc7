// Where the Windows suites find what they test: the module of this build, the media its fixture
// generated, and the class they create it by.
#pragma once

#include "quorvel/mpeg_source_control.h"
#include "platform/windows_api.h"

#include <string>

namespace quorvel::wintest {

// Full Windows path of Quorvel.ax as built.
std::wstring ModulePath();
// Full Windows path of quorvel.exe as built.
std::wstring CommandPath();
// Full Windows path of a file in the folder the media fixture of these suites writes.
std::wstring MediaPath(const std::wstring& name);

}  // namespace quorvel::wintest
