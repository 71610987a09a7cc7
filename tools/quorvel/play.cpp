// Plays a file through the filter into the host's sink, as a graph would: load (keep-stop first when a
// stop is given, since a new streaming thread would otherwise replace the stop with the duration),
// connect, apply start, stop and rate through IMediaSeeking, pause, run, wait for end-of-stream, stop.
#include "play.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "host/byte_writer.h"
#include "hresult_text.h"
#include "pcm_spec.h"
#include "progress_bar.h"
#include "sample_printer.h"
#include "source_session.h"

namespace quorvel::cli {

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// A stream that delivers nothing for this long has stalled; the command gives up instead of hanging.
constexpr auto kStallLimit = std::chrono::seconds(60);

struct PlayArgs {
  std::string file;
  bool bHasStart = false, bHasStop = false, bHasRate = false;
  LONGLONG llStartMs = 0, llStopMs = 0;
  double dRate = 1.0;
  std::string output;  // empty: discard; "-": standard output
  bool bSamples = false;
  bool bQuiet = false;
  std::string pcm;
  std::string modulePath;
};

int UsageError(const std::string& what) {
  std::fprintf(stderr, "quorvel play: %s\n", what.c_str());
  std::fprintf(stderr,
               "usage: quorvel play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]"
               " [--pcm RATE:CHANNELS:BITS] [--module PATH]\n");
  return kExitUsage;
}

bool ParseMilliseconds(const std::string& text, LONGLONG* pMs) {
  if (text.empty() || text.size() > 15) return false;  // keeps ms x 10000 inside 64 bits
  LONGLONG v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pMs = v;
  return true;
}

bool ParseRate(const std::string& text, double* pRate) {
  if (text.empty()) return false;
  char* pEnd = nullptr;
  const double d = std::strtod(text.c_str(), &pEnd);
  if (pEnd != text.c_str() + text.size()) return false;
  *pRate = d;  // the filter decides which rates it takes
  return true;
}

// Returns 0 when the arguments are good, else the usage error's exit code.
int ParseArgs(const std::vector<std::string>& args, PlayArgs* p) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name, std::string* pOut) {
      if (i + 1 >= args.size()) return false;
      *pOut = args[++i];
      (void)name;
      return true;
    };
    std::string v;
    if (a == "--start" || a == "--stop") {
      const bool bStart = a == "--start";
      if (!value(a.c_str(), &v) || !ParseMilliseconds(v, bStart ? &p->llStartMs : &p->llStopMs)) {
        return UsageError(a + " wants a time in whole milliseconds");
      }
      (bStart ? p->bHasStart : p->bHasStop) = true;
    } else if (a == "--rate") {
      if (!value("--rate", &v) || !ParseRate(v, &p->dRate)) return UsageError("--rate wants a number");
      p->bHasRate = true;
    } else if (a == "-o" || a == "--output") {
      if (!value("-o", &p->output) || p->output.empty()) return UsageError("-o wants a file name or -");
    } else if (a == "--samples") {
      p->bSamples = true;
    } else if (a == "--quiet" || a == "-q") {
      p->bQuiet = true;
    } else if (a == "--pcm") {
      if (!value("--pcm", &p->pcm)) return UsageError("--pcm wants RATE:CHANNELS:BITS");
    } else if (a == "--module") {
      if (!value("--module", &p->modulePath) || p->modulePath.empty()) return UsageError("--module wants a path");
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return UsageError("unknown option " + a);
    } else if (p->file.empty()) {
      p->file = a;
    } else {
      return UsageError("one file at a time");
    }
  }
  if (p->file.empty()) return UsageError("no file given");
  return 0;
}

int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quorvel: %s: %s\n", file.c_str(), why.c_str());
  return kExitError;
}

// Closes what -o opened (not standard output) at the end of the command.
struct OutputFile {
  std::FILE* pFile = nullptr;
  bool bOwned = false;
  ~OutputFile() {
    if (bOwned && pFile != nullptr) std::fclose(pFile);
  }
};

}  // namespace

int RunPlay(const std::vector<std::string>& args) {
  PlayArgs a;
  if (const int rc = ParseArgs(args, &a); rc != 0) return rc;

  PcmFormat pcm;
  AM_MEDIA_TYPE mtPcm = {};
  if (!a.pcm.empty()) {
    if (!ParsePcmSpec(a.pcm, &pcm)) return UsageError("--pcm wants RATE:CHANNELS:BITS, e.g. 44100:2:16");
    mtPcm = PcmMediaType(&pcm);
  }

  SessionOptions options;
  options.fileUtf8 = a.file;
  options.pLoadType = a.pcm.empty() ? nullptr : &mtPcm;
  options.bKeepStop = a.bHasStop;
  options.modulePath = a.modulePath;

  SourceSession session;
  std::string why;
  if (FAILED(session.Open(options, &why)) || FAILED(session.Connect(&why))) return Fail(a.file, why);

  OutputFile out;
  if (a.output == "-") {
    out.pFile = stdout;
  } else if (!a.output.empty()) {
    out.pFile = std::fopen(a.output.c_str(), "wb");
    if (out.pFile == nullptr) return Fail(a.output, std::string("cannot write: ") + std::strerror(errno));
    out.bOwned = true;
  }
  std::unique_ptr<host::CByteWriter> writer;
  if (out.pFile != nullptr) {
    writer.reset(new (std::nothrow) host::CByteWriter(out.pFile));
    if (!writer) return Fail(a.file, "out of memory");
    session.Sink()->AddObserver(writer.get());
  }
  // Events go to standard output, unless the stream itself goes there.
  SamplePrinter printer(a.output == "-" ? stderr : stdout);
  if (a.bSamples) session.Sink()->AddObserver(&printer);

  ComRef<IMediaSeeking> seeking;
  HRESULT hr = session.Graph()->GetSeeking(seeking.Put());
  if (FAILED(hr)) return Fail(a.file, "no seeking: " + HresultText(hr));
  if (a.bHasStart || a.bHasStop) {
    LONGLONG rtStart = a.llStartMs * 10000, rtStop = a.llStopMs * 10000;
    hr = seeking->SetPositions(a.bHasStart ? &rtStart : nullptr,
                               a.bHasStart ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                               a.bHasStop ? &rtStop : nullptr,
                               a.bHasStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail(a.file, "the positions were refused: " + HresultText(hr));
  }
  if (a.bHasRate) {
    hr = seeking->SetRate(a.dRate);
    if (FAILED(hr)) return Fail(a.file, "rate " + std::to_string(a.dRate) + " refused: " + HresultText(hr));
  }
  LONGLONG rtDuration = 0;
  if (FAILED(seeking->GetDuration(&rtDuration))) rtDuration = 0;

  const auto tStart = std::chrono::steady_clock::now();
  hr = session.Graph()->Pause();
  if (SUCCEEDED(hr)) hr = session.Graph()->Run();
  if (FAILED(hr)) {
    session.Graph()->Stop();
    return Fail(a.file, "cannot start the graph: " + HresultText(hr));
  }

  const bool bProgress = !a.bQuiet && StandardErrorIsTerminal();
  ProgressBar progress(stderr, rtDuration);
  host::SinkCounters seen{};
  auto tLastChange = std::chrono::steady_clock::now();
  bool bStalled = false;
  while (!session.Sink()->WaitForEndOfStream(bProgress ? 100 : 250)) {
    const host::SinkCounters now = session.Sink()->Counters();
    if (now.cSamples != seen.cSamples || now.cSegments != seen.cSegments) {
      seen = now;
      tLastChange = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - tLastChange > kStallLimit) {
      bStalled = true;
      break;
    }
    if (bProgress) progress.Show(now.rtSegmentStart + now.rtLastEnd, now.cbBytes);
  }
  const auto tEnd = std::chrono::steady_clock::now();
  session.Graph()->Stop();
  if (bProgress) progress.Clear();

  if (bStalled) return Fail(a.file, "the stream stalled: nothing arrived for 60 s");
  for (const host::GraphEvent& e : session.Graph()->Events()) {
    if (e.lCode == EC_ERRORABORT) {
      return Fail(a.file, "streaming failed: " + HresultText(static_cast<HRESULT>(e.lParam1)));
    }
  }
  if (writer && !writer->Ok()) {
    return Fail(a.output == "-" ? std::string("standard output") : a.output, "write failed");
  }
  if (out.bOwned) {
    const int rcClose = std::fclose(out.pFile);
    out.pFile = nullptr;
    if (rcClose != 0) return Fail(a.output, "write failed");
  }

  if (!a.bQuiet) {
    const host::SinkCounters c = session.Sink()->Counters();
    const double dSeconds = std::chrono::duration<double>(tEnd - tStart).count();
    const double dMBps = dSeconds > 0 ? static_cast<double>(c.cbBytes) / 1e6 / dSeconds : 0.0;
    std::fprintf(stderr, "quorvel: %s: %llu samples, %llu bytes in %.3f s (%.1f MB/s)\n", a.file.c_str(),
                 static_cast<unsigned long long>(c.cSamples), static_cast<unsigned long long>(c.cbBytes),
                 dSeconds, dMBps);
  }
  return 0;
}

}  // namespace quorvel::cli
