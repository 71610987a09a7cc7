// quorvel: the command-line host. main only picks the command; each command lives in its own file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "info_command.h"
#include "platform/windows_api.h"
#include "play.h"
#include "register.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

const Command kCommands[] = {
    {"info", quorvel::cli::RunInfo,
     "info [--json] [--pcm RATE:CHANNELS:BITS] [--module PATH] FILE\n"
     "      what the analysis finds, and what the filter reports for the file"},
    {"play", quorvel::cli::RunPlay,
     "play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]\n"
     "      [--pcm RATE:CHANNELS:BITS] [--module PATH]\n"
     "      streams the file through the filter; -o writes the delivered bytes (- for standard output)"},
    {"register", quorvel::cli::RunRegister, "register [--module PATH]     registers the filter"},
    {"unregister", quorvel::cli::RunUnregister, "unregister [--module PATH]   removes the registration"},
    {"filters", quorvel::cli::RunFilters, "filters                      lists the filter mapper's entries"},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: quorvel COMMAND ...\n");
  for (const Command& command : kCommands) std::fprintf(to, "  quorvel %s\n", command.summary);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the stream's bytes (play -o -) and JSON that must read the same in every
  // build: never text-mode line endings.
  _setmode(_fileno(stdout), _O_BINARY);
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
    if (std::strcmp(argv[1], command.name) != 0) continue;
    // The commands create COM objects (the filter, the memory allocator, the filter mapper).
    const HRESULT hrCom = CoInitialize(nullptr);
    const int rc = command.run(args);
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return rc;
  }
  std::fprintf(stderr, "quorvel: unknown command \"%s\" (quorvel --help lists them)\n", argv[1]);
  return 2;
}
