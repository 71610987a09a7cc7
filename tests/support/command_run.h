// A command run through the shell for the suites that drive a built program (native only): its exit
// status and everything it wrote, standard error included.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quorvel::test {

struct CommandRun {
  int status = -1;  // the exit status, or -1 where the command did not start or did not exit
  std::string output;
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace quorvel::test
