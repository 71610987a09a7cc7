/*
 * Holds the command's help as fixed text and puts it together on request. GeneralHelp returns the
 * summary of the commands, CommandHelp looks one command up in a table, and both append the same
 * exit status paragraph, so that it is written once. Nothing is printed here: the caller gets a
 * string and chooses where it goes.
 */
#include "command_help.h"

namespace quorvel::cli {

namespace {

// Every help ends with the exit codes.
constexpr const char* kExitCodes =
    "exit status: 0 done; 1 a file, the filter or an output failed (with several\n"
    "  files: any of them, after all were tried); 2 the command line was not understood\n";

struct Help {
  // The key is the bare command word as it is typed, without the program name or dashes.
  std::string_view command;
  const char* text;
};

// One entry per command, its text built from adjacent literals that the compiler joins. Each line
// therefore needs its own "\n", the last one too, because the exit status paragraph is appended
// directly. The usage lines repeat those in kGeneral, so an option added or renamed has to be
// changed in both. The upper bound given for --start is the largest whole number of milliseconds
// that fits a signed 64-bit count of 100 ns units: times 10000 it is 9223372036854770000, just
// under 9223372036854775807.
constexpr Help kHelp[] = {
    {"info",
     "usage: quorvel info [--json] [--frames] [--exact] [--pcm RATE:CHANNELS:BITS] [--module PATH] FILE...\n"
     "What the analysis finds in each file, and what the filter reports for it to a host.\n"
     "  --json        one JSON object per file; with several files one per line, each with \"file\"\n"
     "                (and \"error\" for a file that failed)\n"
     "  --frames      also walk every frame: exact duration, frame count, bitrates, encoder tag,\n"
     "                tag sizes, trailing bytes and the seek table (\"frames\" in JSON)\n"
     "  --exact       the filter times the file by its own frames: the pin's duration to 100 ns\n"
     "  --pcm R:C:B   read the file as raw PCM: sample rate, channels, bits (8, 16, 24 or 32)\n"
     "  --module PATH create the filter from this module instead of its registration\n"},
    {"play",
     "usage: quorvel play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]\n"
     "                    [--exact] [--pcm RATE:CHANNELS:BITS] [--module PATH]\n"
     "Streams the file through the filter into a sink, as a graph would, and sums up what arrived.\n"
     "  --start MS    start position in milliseconds (0 up to 922337203685477)\n"
     "  --stop MS     stop position in milliseconds; not before --start\n"
     "  --rate R      playback rate (a number other than 0); it travels in the segment only, the\n"
     "                samples' time stamps stay media times\n"
     "  -o OUT|-      write the delivered bytes to OUT, or to standard output for -; never the input\n"
     "  --samples     one JSON line per segment, sample and end of stream\n"
     "  --quiet       no progress bar and no summary\n"
     "  --exact       the filter times the file by its own frames: seeks start at the frame that\n"
     "                plays at the time, sample times follow the frames\n"
     "  --pcm R:C:B   read the file as raw PCM: sample rate, channels, bits (8, 16, 24 or 32)\n"
     "  --module PATH create the filter from this module instead of its registration\n"
     "A stream that delivers nothing for 60 s (QUORVEL_STALL_SECONDS) has stalled: exit 1. The time\n"
     "the reader of the output keeps a write waiting (a paused pipe) is not counted.\n"},
    {"seekmap",
     "usage: quorvel seekmap FILE [--json] [--exact] [-o MAP.svg]\n"
     "For each whole second: the byte the filter seeks to for that time, the byte where the frame\n"
     "that plays then begins, and the error in milliseconds of audio.\n"
     "  --json        the map as one JSON object on standard output (instead of the table)\n"
     "  --exact       the reader times the file by its own frames (exact timing)\n"
     "  -o MAP.svg    also draw it: both curves and the error, as an SVG picture\n"},
    {"register",
     "usage: quorvel register [--module PATH] [--default-source]\n"
     "Registers the filter through the module's DllRegisterServer (default: Quorvel.ax beside quorvel,\n"
     "or in ../lib/quorvel/ of an installed tree).\n"
     "  --default-source  also make it the source that RenderFile and MCI pick for MPEG audio files\n"
     "                    (.mp3, .mp2, .mpa, a leading frame or ID3v2 tag); what it replaces is kept\n"
     "                    and put back by unregister\n"},
    {"unregister",
     "usage: quorvel unregister [--module PATH] [--default-source]\n"
     "Puts back what register --default-source replaced, then removes the registration through the\n"
     "module's DllUnregisterServer.\n"
     "  --default-source  only put back what register --default-source replaced; the filter stays\n"
     "                    registered\n"},
    {"filters",
     "usage: quorvel filters\n"
     "Lists the filter mapper's entries: class, name, merit and pins. An entry that can no longer be\n"
     "created ends with \"STALE:\" and why (its module file no longer exists, or no module is\n"
     "registered for its class).\n"},
};

// The short form of the table above, with the environment variables added. Nothing ties the two
// texts together, so a new command needs an entry in kHelp and a line here; with only the line
// here, CommandHelp would return nothing for it. The 60 seconds for QUORVEL_STALL_SECONDS also
// stand in the text for play.
constexpr const char* kGeneral =
    "usage: quorvel COMMAND [OPTIONS] ...\n"
    "  quorvel info [--json] [--frames] [--exact] [--pcm R:C:B] [--module PATH] FILE...\n"
    "      what the analysis finds, and what the filter reports for each file\n"
    "  quorvel play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]\n"
    "      [--exact] [--pcm R:C:B] [--module PATH]\n"
    "      streams the file through the filter; -o writes the delivered bytes (- for standard output)\n"
    "  quorvel seekmap FILE [--json] [--exact] [-o MAP.svg]\n"
    "      where the filter's seeks land against where each second's frame begins\n"
    "  quorvel register [--module PATH] [--default-source]     registers the filter\n"
    "  quorvel unregister [--module PATH] [--default-source]   removes the registration\n"
    "  quorvel filters                      lists the filter mapper's entries\n"
    "  quorvel help COMMAND, quorvel COMMAND --help   the command's options\n"
    "  quorvel --version                    the version\n"
    "environment: QUORVEL_REGISTRY names the registry store file (Linux build);\n"
    "  QUORVEL_STALL_SECONDS how long play waits for a stream that delivers nothing (60)\n";

}  // namespace

// The std::string is needed for the joining, since two character pointers cannot be added. The
// exit codes in the text are plain words, so a change to the kExit constants does not reach them.
std::string GeneralHelp() { return std::string(kGeneral) + kExitCodes; }

// Returns an empty optional for a word that is not in the table, which leaves the wording of the
// error to the caller.
std::optional<std::string> CommandHelp(std::string_view command) {
  for (const Help& h : kHelp) {
    // The comparison is exact and case-sensitive: "play" is found, while "Play", "--play" and an
    // empty word are not. The first match ends the search, so a second entry with the same name
    // would never be shown.
    if (h.command == command) return std::string(h.text) + kExitCodes;
  }
  return std::nullopt;
}

}  // namespace quorvel::cli
