// quorvel: the command-line host. main only picks the command; each command lives in its own file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "info_command.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

const Command kCommands[] = {
    {"info", quorvel::cli::RunInfo, "info [--json] [--pcm RATE:CHANNELS:BITS] FILE   what the analysis finds"},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: quorvel COMMAND ...\n");
  for (const Command& command : kCommands) std::fprintf(to, "  quorvel %s\n", command.summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(args);
  }
  std::fprintf(stderr, "quorvel: unknown command \"%s\" (quorvel --help lists them)\n", argv[1]);
  return 2;
}
