// quorvel: the command-line host. main only picks the command and answers --version and --help; each
// command lives in its own file.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_text.h"
#include "command_help.h"
#include "info_command.h"
#include "output_check.h"
#include "platform/windows_api.h"
#include "play.h"
#include "quorvel_version.h"
#include "register.h"
#include "seekmap_command.h"

#ifdef _WIN32
#include <shellapi.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using quorvel::cli::kExitUsage;

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"info", quorvel::cli::RunInfo},
    {"play", quorvel::cli::RunPlay},
    {"seekmap", quorvel::cli::RunSeekmap},
    {"register", quorvel::cli::RunRegister},
    {"unregister", quorvel::cli::RunUnregister},
    {"filters", quorvel::cli::RunFilters},
};

// The arguments as UTF-8. Windows hands main its arguments in the ANSI code page, which cannot hold
// every file name: read the wide command line instead.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  int cArgs = 0;
  LPWSTR* ppszArgs = CommandLineToArgvW(GetCommandLineW(), &cArgs);
  if (ppszArgs != nullptr) {
    std::vector<std::string> args;
    for (int i = 0; i < cArgs; ++i) args.push_back(quorvel::cli::WideToUtf8(ppszArgs[i]));
    LocalFree(ppszArgs);
    // The program's name stays as it is; the rest are expanded as the shells elsewhere would have.
    std::vector<std::string> rest = quorvel::cli::ExpandWildcards(std::vector<std::string>(args.begin() + 1, args.end()));
    rest.insert(rest.begin(), args.front());
    return rest;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Help on standard output ends the command: a failed write of it is a failure too.
int PrintHelp(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return quorvel::cli::FinishStandardOutput("quorvel");
}

int Run(const std::vector<std::string>& all) {
  using quorvel::cli::PrintMessage;
  if (all.size() < 2) {
    PrintMessage("quorvel", "no command given (quorvel --help lists them)");
    return kExitUsage;
  }
  const std::string& first = all[1];
  if (IsHelp(first)) return PrintHelp(quorvel::cli::GeneralHelp());
  if (first == "--version" || first == "-V") {
    std::printf("quorvel %s\n", QUORVEL_VERSION_TEXT);
    return quorvel::cli::FinishStandardOutput("quorvel");
  }
  std::vector<std::string_view> names;
  for (const Command& command : kCommands) names.push_back(command.name);
  if (first == "help") {
    if (all.size() == 2) return PrintHelp(quorvel::cli::GeneralHelp());
    const std::optional<std::string> help = quorvel::cli::CommandHelp(all[2]);
    if (!help) {
      PrintMessage("help", "no command \"" + all[2] + "\"" + quorvel::cli::DidYouMean(all[2], names) +
                               " (quorvel --help lists them)");
      return kExitUsage;
    }
    if (all.size() > 3) {
      PrintMessage("help", "one command only (usage: quorvel help COMMAND)");
      return kExitUsage;
    }
    return PrintHelp(*help);
  }
  const std::vector<std::string> args(all.begin() + 2, all.end());
  for (const Command& command : kCommands) {
    if (first != command.name) continue;
    for (const std::string& arg : args) {
      if (arg == "--") break;
      if (IsHelp(arg)) return PrintHelp(quorvel::cli::CommandHelp(first).value_or(std::string()));
    }
    // The commands create COM objects (the filter, the memory allocator, the filter mapper).
    const HRESULT hrCom = CoInitialize(nullptr);
    int rc = kExitUsage;
    try {
      rc = command.run(args);
    } catch (const std::bad_alloc&) {
      PrintMessage(command.name, "out of memory");
      rc = quorvel::cli::kExitFailure;
    }
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return rc;
  }
  PrintMessage(first, std::string("no such command") + quorvel::cli::DidYouMean(first, names) +
                          " (quorvel --help lists them)");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a descriptor 0, 1 or 2 that the caller left closed must not become
  // the next file the command opens (its output written as if it were standard output).
  quorvel::cli::ReserveStandardStreams();
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  // One heap for the whole process: the streaming thread's first allocation would otherwise map, trim
  // and protect a heap of its own (four system calls and its first page faults) in every play.
  mallopt(M_ARENA_MAX, 1);
#endif
  // Standard output carries the stream's bytes (play -o -) and JSON that must read the same in every
  // build: never text-mode line endings.
  _setmode(_fileno(stdout), _O_BINARY);
  // Memory running out anywhere in the command is one line and a failure, never an abort.
  try {
    return Run(Arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    quorvel::cli::PrintMessage("quorvel", "out of memory");
    return quorvel::cli::kExitFailure;
  }
}
