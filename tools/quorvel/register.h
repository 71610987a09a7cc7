// `quorvel register [--module PATH]`, `quorvel unregister [--module PATH]` and `quorvel filters`.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

// The arguments after the command's name; each returns the process's exit code.
int RunRegister(const std::vector<std::string>& args);
int RunUnregister(const std::vector<std::string>& args);
int RunFilters(const std::vector<std::string>& args);

}  // namespace quorvel::cli
