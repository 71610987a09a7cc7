// Plays a file through the filter into the host's sink, as a graph would: load (keep-stop first when a
// stop is given, since a new streaming thread would otherwise replace the stop with the duration),
// connect, apply start, stop and rate through IMediaSeeking, pause, run, wait for end-of-stream, stop.
#include "play.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "cli_args.h"
#include "cli_text.h"
#include "host/byte_writer.h"
#include "hresult_text.h"
#include "output_check.h"
#include "progress_bar.h"
#include "sample_printer.h"
#include "source_graph.h"
#include "stall_watch.h"

namespace quorvel::cli {

namespace {

constexpr int kExitError = kExitFailure;
// The largest position in milliseconds whose 100-nanosecond time still fits in a REFERENCE_TIME.
constexpr LONGLONG kMaxMilliseconds = std::numeric_limits<LONGLONG>::max() / 10000;

constexpr const char* kUsage =
    "usage: quorvel play FILE [--start MS] [--stop MS] [--rate R] [-o OUT|-] [--samples] [--quiet]"
    " [--exact] [--pcm RATE:CHANNELS:BITS] [--module PATH]";

struct PlayArgs {
  std::string file;
  std::optional<LONGLONG> startMs, stopMs;
  std::optional<double> rate;
  std::string rateText;
  std::string output;  // empty: discard; "-": standard output
  bool bSamples = false;
  bool bQuiet = false;
  bool bExact = false;  // --exact: the filter times the file by its own frames
  std::optional<WAVEFORMATEX> pcm;
  std::string modulePath;
};

// Whole milliseconds from 0 to kMaxMilliseconds: a larger value would wrap when made a REFERENCE_TIME.
bool ParseMilliseconds(const std::string& text, LONGLONG* pMs) {
  if (text.empty()) return false;
  LONGLONG v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > (kMaxMilliseconds - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *pMs = v;
  return true;
}

bool ParseRate(const std::string& text, double* pRate) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* pEnd = nullptr;
  const double d = std::strtod(text.c_str(), &pEnd);
  if (pEnd != text.c_str() + text.size() || !std::isfinite(d)) return false;
  *pRate = d;  // which finite rates are played is the filter's to say
  return true;
}

// Fills *p; on a usage error returns its message.
std::optional<std::string> ParsePlayArgs(const std::vector<std::string>& args, PlayArgs* p) {
  const ParsedArgs parsed = ParseArgs(args, {{"--start", true}, {"--stop", true}, {"--rate", true}, {"-o", true},
                                             {"--samples", false}, {"--quiet", false}, {"--pcm", true},
                                             {"--module", true}, {"--exact", false}});
  if (!parsed.positionals.empty()) p->file = parsed.positionals.front();
  if (!parsed.error.empty()) return parsed.error;
  if (parsed.positionals.size() != 1) return std::string(p->file.empty() ? "no file given" : "one file only");
  const std::pair<const char*, std::optional<LONGLONG>*> times[] = {{"--start", &p->startMs},
                                                                      {"--stop", &p->stopMs}};
  for (const auto& [name, pMs] : times) {
    if (const std::optional<std::string> v = parsed.Value(name)) {
      LONGLONG ms = 0;
      if (!ParseMilliseconds(*v, &ms)) {
        return std::string(name) + " wants whole milliseconds from 0 to " + std::to_string(kMaxMilliseconds) +
               ", not \"" + *v + "\"";
      }
      *pMs = ms;
    }
  }
  if (p->startMs && p->stopMs && *p->stopMs < *p->startMs) {
    return "--stop " + std::to_string(*p->stopMs) + " lies before --start " + std::to_string(*p->startMs);
  }
  if (const std::optional<std::string> v = parsed.Value("--rate")) {
    double d = 0;
    if (!ParseRate(*v, &d)) return "--rate wants a finite number, not \"" + *v + "\"";
    p->rate = d;
    p->rateText = *v;
  }
  if (const std::optional<std::string> v = parsed.Value("-o")) {
    if (v->empty()) return std::string("-o wants a file name or -");
    p->output = *v;
    // Opening the output truncates it: never when it is the file to be read.
    if (p->output != "-" && !p->file.empty() && IsSameFile(p->output, p->file)) {
      return "-o " + p->output + " is the input file itself";
    }
  }
  if (const std::optional<std::string> v = parsed.Value("--module")) {
    if (v->empty()) return std::string("--module wants a path");
    p->modulePath = *v;
  }
  // Nor the module the filter comes from: the command has it mapped, and truncating it would pull the
  // code from under the filter.
  if (!p->output.empty() && p->output != "-") {
    for (const std::string& module : ModulesInUse(p->modulePath)) {
      if (IsSameFile(p->output, module)) return "-o " + p->output + " is the module the filter comes from";
    }
  }
  if (const std::optional<std::string> v = parsed.Value("--pcm")) {
    p->pcm = ParsePcmFormat(*v);
    if (!p->pcm) return "bad --pcm value \"" + *v + "\" (want RATE:CHANNELS:BITS, e.g. 44100:2:16)";
  }
  p->bSamples = parsed.Has("--samples");
  p->bQuiet = parsed.Has("--quiet");
  p->bExact = parsed.Has("--exact");
  return std::nullopt;
}

// The failure the filter posted beside its end of stream, in words: the HRESULT, and the byte it concerns.
std::string StreamFailureText(const host::GraphEvent& e) {
  const auto hr = static_cast<HRESULT>(e.lParam1);
  const auto uByte = static_cast<unsigned long long>(static_cast<ULONG_PTR>(e.lParam2));
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_INVALID)) return "the file changed during the play";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || hr == HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)) {
    return "cannot open the file again to stream it: " + HresultText(hr);
  }
  return "read failed at byte " + std::to_string(uByte) + ": " + HresultText(hr);
}

int Fail(const std::string& file, const std::string& why) {
  PrintMessage(file, why);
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
  if (const std::optional<std::string> problem = ParsePlayArgs(args, &a)) {
    PrintMessage(a.file.empty() ? "play" : a.file, *problem + " (" + kUsage + ")");
    return kExitUsage;
  }
  if (const int rc = RefuseStreamsOntoInputs({a.file}, a.modulePath); rc != kExitOk) return rc;
  std::string badLimit;
  const std::chrono::seconds stallLimit = StallLimit(&badLimit);
  if (!badLimit.empty()) {
    PrintMessage("play", "QUORVEL_STALL_SECONDS wants whole seconds from 1 to 86400, not \"" + badLimit + "\"");
    return kExitUsage;
  }
  AM_MEDIA_TYPE mtPcm = {};
  if (a.pcm) mtPcm = PcmLoadType(&*a.pcm);

  GraphOptions options;
  options.fileUtf8 = a.file;
  options.pLoadType = a.pcm ? &mtPcm : nullptr;
  options.bKeepStop = a.stopMs.has_value();
  options.modulePath = a.modulePath;
  options.bExactTiming = a.bExact;

  SourceGraph source;
  std::string why;
  if (FAILED(source.Open(options, &why)) || FAILED(source.Connect(&why))) return Fail(a.file, why);

  OutputFile out;
  if (a.output == "-") {
    out.pFile = stdout;
  } else if (!a.output.empty()) {
    out.pFile = OpenOutputFile(a.output, &why);
    if (out.pFile == nullptr) return Fail(a.output, why);
    out.bOwned = true;
  }
  std::unique_ptr<host::CByteWriter> writer;
  if (out.pFile != nullptr) {
    // Samples are written whole, straight from their buffers: a stream buffer would only add a copy.
    std::setvbuf(out.pFile, nullptr, _IONBF, 0);
    writer.reset(new (std::nothrow) host::CByteWriter(out.pFile));
    if (!writer) return Fail(a.file, "out of memory");
  }
  // Events go to standard output, unless the stream itself goes there.
  SamplePrinter printer(a.output == "-" ? stderr : stdout);
  // What the command writes is watched as one consumer: a delivery that waits for it is no stall.
  std::vector<host::CSinkObserver*> consumers;
  if (writer) consumers.push_back(writer.get());
  if (a.bSamples) consumers.push_back(&printer);
  CConsumerWatch consumer(consumers);
  if (!consumers.empty()) source.Sink()->AddObserver(&consumer);

  host::ComPtr<IMediaSeeking> seeking;
  HRESULT hr = source.Graph()->GetSeeking(seeking.Put());
  if (FAILED(hr)) return Fail(a.file, "no seeking: " + HresultText(hr));
  if (a.startMs || a.stopMs) {
    LONGLONG rtStart = a.startMs.value_or(0) * 10000, rtStop = a.stopMs.value_or(0) * 10000;
    hr = seeking->SetPositions(a.startMs ? &rtStart : nullptr,
                               a.startMs ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                               a.stopMs ? &rtStop : nullptr,
                               a.stopMs ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail(a.file, "the positions were refused: " + HresultText(hr));
  }
  if (a.rate) {
    hr = seeking->SetRate(*a.rate);
    if (FAILED(hr)) return Fail(a.file, "the rate " + a.rateText + " was refused: " + HresultText(hr));
  }
  LONGLONG rtDuration = 0;
  if (FAILED(seeking->GetDuration(&rtDuration))) rtDuration = 0;

  const auto tStart = std::chrono::steady_clock::now();
  hr = source.Graph()->Pause();
  if (SUCCEEDED(hr)) hr = source.Graph()->Run();
  if (FAILED(hr)) {
    source.Graph()->Stop();
    return Fail(a.file, "cannot start the graph: " + HresultText(hr));
  }

  const bool bProgress = !a.bQuiet && StandardErrorIsTerminal();
  ProgressBar progress(stderr, rtDuration);
  StallWatch watch(stallLimit, std::chrono::steady_clock::now());
  bool bStalled = false;
  while (!source.Sink()->WaitForEndOfStream(bProgress ? 100 : 250)) {
    const host::SinkCounters now = source.Sink()->Counters();
    if (watch.Stalled(now, consumer.Busy(), consumer.CallsDone(), std::chrono::steady_clock::now())) {
      bStalled = true;
      break;
    }
    if (bProgress) progress.Show(now.rtSegmentStart + now.rtLastEnd, now.cbBytes);
  }
  const auto tEnd = std::chrono::steady_clock::now();
  source.Graph()->Stop();
  if (bProgress && !bStalled) {
    // A stream that ran to its end fills the bar; one cut short by a stop shows where it stopped.
    const host::SinkCounters c = source.Sink()->Counters();
    progress.Finish(a.stopMs ? c.rtSegmentStart + c.rtLastEnd : rtDuration, c.cbBytes);
  } else if (bProgress) {
    std::fputc('\n', stderr);
  }

  if (bStalled) {
    return Fail(a.file, "the stream stalled: nothing arrived for " + std::to_string(stallLimit.count()) + " s");
  }
  for (const host::GraphEvent& e : source.Graph()->Events()) {
    if (e.lCode == EC_ERRORABORT) {
      return Fail(a.file, "streaming failed: " + HresultText(static_cast<HRESULT>(e.lParam1)));
    }
    if (e.lCode == EC_STREAM_ERROR_STOPPED) return Fail(a.file, StreamFailureText(e));
  }
  if (writer && !writer->Ok()) {
    return Fail(a.output == "-" ? std::string("standard output") : a.output, "write failed");
  }
  if (out.bOwned) {
    const int rcClose = std::fclose(out.pFile);
    out.pFile = nullptr;
    if (rcClose != 0) return Fail(a.output, "write failed");
  }
  // The events of --samples (or the stream of -o -) that did not reach standard output are lost output.
  if (FinishStandardOutput("quorvel: play") != kExitOk) return kExitError;

  // A failure is what the filter reported as one (above). A stream that brought nothing else ended where
  // it began: its start lies past what the file holds, or a table points past it.
  const host::SinkCounters c = source.Sink()->Counters();
  const bool bPastEnd = c.cbBytes == 0 && !(a.stopMs && *a.stopMs <= a.startMs.value_or(0));
  if (!a.bQuiet) {
    const double dSeconds = std::chrono::duration<double>(tEnd - tStart).count();
    const double dMBps = dSeconds > 0 ? static_cast<double>(c.cbBytes) / 1e6 / dSeconds : 0.0;
    std::fprintf(stderr, "quorvel: %s: %llu samples, %llu bytes in %.4g s (%.1f MB/s)%s\n", PrintableText(a.file).c_str(),
                 static_cast<unsigned long long>(c.cDataSamples), static_cast<unsigned long long>(c.cbBytes),
                 dSeconds, dMBps, bPastEnd ? "; nothing to play: the start lies past the end of the stream" : "");
  }
  return kExitOk;
}

}  // namespace quorvel::cli
