#include "seekmap_command.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli_args.h"
#include "cli_text.h"
#include "frame_walk.h"
#include "json_writer.h"
#include "riff_hint.h"
#include "output_check.h"
#include "reader/mpeg_audio_reader.h"
#include "source_factory.h"

namespace quorvel::cli {

namespace {

constexpr const char* kUsage = "usage: quorvel seekmap FILE [--json] [-o MAP.svg]";

// One row of the map. A negative errorMs means the delivered audio starts too early: if the frame
// walk puts seekByte at 9.974 s for second 10, the error is -26 ms.
struct SeekPoint {
  std::uint64_t second = 0;
  std::uint64_t seekByte = 0;   // where the filter's reader positions the file for the second
  std::uint64_t frameByte = 0;  // where the frame that plays at the second begins
  double errorMs = 0;           // when the audio delivered from seekByte starts, less the second
};

// Points run upward from second 0 without gaps, since BuildMap stops at the first seek that fails.
// SvgOf relies on this when it takes the last point as the end of the time axis.
struct SeekMap {
  std::string mode;
  double durationSeconds = 0;
  std::vector<SeekPoint> points;
  // Compares magnitudes, so errors of -30 and 12 give 30; the sign is lost, and a map without
  // points gives 0.
  double WorstErrorMs() const {
    double worst = 0;
    for (const SeekPoint& p : points) worst = std::max(worst, std::fabs(p.errorMs));
    return worst;
  }
};

std::optional<SeekMap> BuildMap(const std::wstring& wide, const std::string& file, std::string* pWhy) {
  // First the stream's length and shape, then where the filter's reader puts each second, then one more
  // walk that answers, frame by frame, where each second's frame starts and how many frames precede each
  // seek byte: the memory is the map's points, however many frames the file has.
  const std::optional<FrameWalk> walk = WalkFrames(wide, pWhy);
  if (!walk) return std::nullopt;
  CMpegAudioReader reader;
  if (!reader.Open(wide.c_str())) {
    *pWhy = OpenFailureText(file, GetLastError());
    return std::nullopt;
  }
  if (!reader.FindFirstFrame()) {
    reader.Close();
    *pWhy = NoStreamText(file);
    return std::nullopt;
  }
  SeekMap map;
  map.mode = ReaderModeName(reader.GetMode());
  map.durationSeconds = walk->DurationSeconds();
  const auto lastSecond = static_cast<std::uint64_t>(map.durationSeconds);
  for (std::uint64_t s = 0; s <= lastSecond && s <= 0xFFFFFFFFull / 1000; ++s) {
    SeekPoint p;
    p.second = s;
    // As the pin positions the file when it starts from this time.
    if (!reader.SeekToTime(static_cast<DWORD>(s * 1000))) break;
    p.seekByte = reader.Seek(0, FILE_CURRENT);
    map.points.push_back(p);
  }
  reader.Close();

  // The seconds' frame indices rise with the second; the seek bytes are taken in their own order.
  std::vector<std::size_t> bySeekByte(map.points.size());
  for (std::size_t i = 0; i < bySeekByte.size(); ++i) bySeekByte[i] = i;
  std::stable_sort(bySeekByte.begin(), bySeekByte.end(), [&](std::size_t a, std::size_t b) {
    return map.points[a].seekByte < map.points[b].seekByte;
  });
  std::vector<std::uint64_t> framesBefore(map.points.size(), 0);
  std::size_t nextSecond = 0, nextSeek = 0;
  const auto onFrame = [&](std::uint64_t index, std::uint64_t offset) {
    while (nextSecond < map.points.size() && walk->FrameIndexAt(map.points[nextSecond].second * 1000) <= index) {
      map.points[nextSecond++].frameByte = offset;
    }
    // A decoder starts at the first frame that begins at or after the seek byte.
    while (nextSeek < bySeekByte.size() && map.points[bySeekByte[nextSeek]].seekByte <= offset) {
      framesBefore[bySeekByte[nextSeek++]] = index;
    }
  };
  const std::optional<FrameWalk> again = WalkFrames(wide, pWhy, onFrame);
  if (!again) return std::nullopt;
  // Past the last frame: the end of the audio, after every frame.
  for (; nextSecond < map.points.size(); ++nextSecond) map.points[nextSecond].frameByte = again->audioEnd;
  for (; nextSeek < bySeekByte.size(); ++nextSeek) framesBefore[bySeekByte[nextSeek]] = again->frameCount;
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    SeekPoint& p = map.points[i];
    p.errorMs = (walk->TimeOfFrame(framesBefore[i]) - static_cast<double>(p.second)) * 1000.0;
  }
  return map;
}

// Values go out unrounded, unlike the table and the picture, so a script can do its own rounding.
std::string JsonOf(const SeekMap& map) {
  JsonWriter json;
  json.BeginObject();
  json.Key("mode").String(map.mode);
  json.Key("duration_seconds").Double(map.durationSeconds);
  json.Key("worst_error_ms").Double(map.WorstErrorMs());
  json.Key("points").BeginArray();
  for (const SeekPoint& p : map.points) {
    json.BeginObject();
    json.Key("second").UInt(p.second);
    json.Key("seek_byte").UInt(p.seekByte);
    json.Key("frame_byte").UInt(p.frameByte);
    json.Key("error_ms").Double(p.errorMs);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Text();
}

// A name as XML text: control characters and bytes that are not UTF-8 have no place in an XML document,
// not even as references, so they are shown as \xHH (as in the messages); then the markup characters.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : PrintableText(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The power of ten at or below a positive finite x, by counting decades: the command then needs none of
// the math library, which would be one more shared library to load at every start of every command.
double DecadeOf(double x) {
  double power = 1;
  while (power * 10 <= x) power *= 10;
  if (power <= x) return power;
  double divisor = 10;
  while (1 / divisor > x) divisor *= 10;
  return 1 / divisor;
}

// x to one decimal, halves away from zero (as std::round(x * 10) / 10).
double ToTenth(double x) {
  const double scaled = x * 10;
  double whole = std::trunc(scaled);
  if (std::fabs(scaled - whole) >= 0.5) whole += std::copysign(1.0, scaled);
  return whole / 10;
}

// A round step for about `count` ticks over [0, span].
double TickStep(double span, int count) {
  if (span <= 0) return 1;
  const double raw = span / count;
  const double power = DecadeOf(raw);
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Six significant digits without trailing zeros: 110 stays "110", while 5000000 becomes "5e+06",
// which keeps large byte labels within the left margin.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Two panels over the same time axis: bytes above (the filter's seek and the frame's start, each curve
// named at its end), the error in milliseconds below (with its zero line).
std::string SvgOf(const SeekMap& map, const std::string& name) {
  constexpr double kWidth = 960, kLeft = 110, kRight = 150, kPlotWidth = kWidth - kLeft - kRight;
  constexpr double kTopY = 70, kTopHeight = 320, kBottomY = 450, kBottomHeight = 150, kHeight = 660;
  const double tMax = std::max(1.0, static_cast<double>(map.points.empty() ? 1 : map.points.back().second));
  double bMax = 1, eMax = 1;
  for (const SeekPoint& p : map.points) {
    bMax = std::max({bMax, static_cast<double>(p.seekByte), static_cast<double>(p.frameByte)});
    eMax = std::max(eMax, std::fabs(p.errorMs));
  }
  const auto x = [&](double t) { return kLeft + t / tMax * kPlotWidth; };
  const auto yBytes = [&](double b) { return kTopY + kTopHeight - b / bMax * kTopHeight; };
  const auto yError = [&](double e) { return kBottomY + kBottomHeight / 2 - e / eMax * (kBottomHeight / 2); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" + Number(kHeight) +
         "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) + "\" font-family=\"sans-serif\">\n";
  const std::string title = name + " \xE2\x80\x94 " + map.mode + " \xE2\x80\x94 worst seek error " +
                            Number(ToTenth(map.WorstErrorMs())) + " ms";
  svg += "<title>" + XmlEscaped(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + Number(kWidth / 2) + "\" y=\"32\" text-anchor=\"middle\" font-size=\"18\">" +
         XmlEscaped(title) + "</text>\n";
  // Axes and their names.
  const std::string axis = "stroke=\"black\" stroke-width=\"1\"";
  svg += "<g id=\"axes\">\n";
  for (double y0 : {kTopY + kTopHeight, kBottomY + kBottomHeight}) {
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y0) + "\" x2=\"" + Number(kLeft + kPlotWidth) +
           "\" y2=\"" + Number(y0) + "\" " + axis + "/>\n";
  }
  svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kTopY) + "\" x2=\"" + Number(kLeft) + "\" y2=\"" +
         Number(kTopY + kTopHeight) + "\" " + axis + "/>\n";
  svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kBottomY) + "\" x2=\"" + Number(kLeft) + "\" y2=\"" +
         Number(kBottomY + kBottomHeight) + "\" " + axis + "/>\n";
  const double tStep = TickStep(tMax, 10);
  for (double t = 0; t <= tMax + 1e-9; t += tStep) {
    for (double y0 : {kTopY + kTopHeight, kBottomY + kBottomHeight}) {
      svg += "<line x1=\"" + Number(x(t)) + "\" y1=\"" + Number(y0) + "\" x2=\"" + Number(x(t)) + "\" y2=\"" +
             Number(y0 + 5) + "\" " + axis + "/>\n";
    }
    svg += "<text x=\"" + Number(x(t)) + "\" y=\"" + Number(kBottomY + kBottomHeight + 20) +
           "\" text-anchor=\"middle\" font-size=\"12\">" + Number(t) + "</text>\n";
  }
  const double bStep = TickStep(bMax, 6);
  for (double b = 0; b <= bMax + 1e-9; b += bStep) {
    svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(yBytes(b) + 4) +
           "\" text-anchor=\"end\" font-size=\"12\">" + Number(b) + "</text>\n";
  }
  for (double e : {-eMax, 0.0, eMax}) {
    svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(yError(e) + 4) +
           "\" text-anchor=\"end\" font-size=\"12\">" + Number(ToTenth(e)) + "</text>\n";
  }
  svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(yError(0)) + "\" x2=\"" + Number(kLeft + kPlotWidth) +
         "\" y2=\"" + Number(yError(0)) + "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
  svg += "<text id=\"x-axis\" x=\"" + Number(kLeft + kPlotWidth / 2) + "\" y=\"" + Number(kHeight - 12) +
         "\" text-anchor=\"middle\" font-size=\"14\">time (s)</text>\n";
  svg += "<text id=\"y-axis-bytes\" transform=\"translate(24 " + Number(kTopY + kTopHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">byte offset in the file</text>\n";
  svg += "<text id=\"y-axis-error\" transform=\"translate(24 " + Number(kBottomY + kBottomHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">seek error (ms)</text>\n";
  svg += "</g>\n";
  // The curves, each named where it ends.
  const auto polyline = [&](const char* id, const char* colour, const char* dash, auto yOf) {
    std::string points;
    for (const SeekPoint& p : map.points) {
      points += Number(x(static_cast<double>(p.second))) + "," + Number(yOf(p)) + " ";
    }
    return "<polyline id=\"" + std::string(id) + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
           (dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(dash) + "\"" : std::string()) + " points=\"" +
           points + "\"/>\n";
  };
  svg += polyline("seek-byte", "#1f77b4", "", [&](const SeekPoint& p) { return yBytes(static_cast<double>(p.seekByte)); });
  svg += polyline("frame-byte", "#d62728", "6 4",
                  [&](const SeekPoint& p) { return yBytes(static_cast<double>(p.frameByte)); });
  svg += polyline("error", "#2ca02c", "", [&](const SeekPoint& p) { return yError(p.errorMs); });
  if (!map.points.empty()) {
    const SeekPoint& last = map.points.back();
    const double xEnd = x(static_cast<double>(last.second)) + 8;
    const double ySeek = yBytes(static_cast<double>(last.seekByte));
    double yFrame = yBytes(static_cast<double>(last.frameByte));
    if (std::fabs(yFrame - ySeek) < 16) yFrame = ySeek + 16;  // keep the two names apart
    svg += "<text x=\"" + Number(xEnd) + "\" y=\"" + Number(ySeek) + "\" fill=\"#1f77b4\" font-size=\"13\">filter's seek byte</text>\n";
    svg += "<text x=\"" + Number(xEnd) + "\" y=\"" + Number(yFrame + 4) + "\" fill=\"#d62728\" font-size=\"13\">frame start byte</text>\n";
    svg += "<text x=\"" + Number(xEnd) + "\" y=\"" + Number(yError(last.errorMs) + 4) +
           "\" fill=\"#2ca02c\" font-size=\"13\">error (ms)</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace

int RunSeekmap(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {{"--json", false}, {"-o", true}});
  const std::string file = parsed.positionals.empty() ? std::string() : parsed.positionals.front();
  const std::string where = file.empty() ? "seekmap" : file;
  const auto usage = [&](const std::string& what) {
    PrintMessage(where, what + " (" + kUsage + ")");
    return kExitUsage;
  };
  if (!parsed.error.empty()) return usage(parsed.error);
  if (parsed.positionals.size() != 1) return usage(file.empty() ? "no file given" : "one file only");
  const std::string svgPath = parsed.Value("-o").value_or(std::string());
  if (parsed.Value("-o") && svgPath.empty()) return usage("-o wants a file name");
  if (!svgPath.empty() && IsSameFile(svgPath, file)) return usage("-o " + svgPath + " is the input file itself");
  // The same causes as info's, with the same exit code: a name that cannot name a file is a failed file.
  const std::optional<std::wstring> wide = Utf8ToWide(file);
  if (file.empty() || !wide) {
    PrintMessage(file.empty() ? "seekmap" : file,
                 file.empty() ? "no file name (an empty argument)" : "the file name is not valid UTF-8");
    return kExitFailure;
  }
  if (const int rc = RefuseStreamsOntoInputs({file}, std::string(), false); rc != kExitOk) return rc;

  std::string why;
  const std::optional<SeekMap> map = BuildMap(*wide, file, &why);
  if (!map) {
    PrintMessage(file, why);
    return kExitFailure;
  }
  if (!svgPath.empty()) {
    std::FILE* pSvg = OpenOutputFile(svgPath, &why);
    if (pSvg == nullptr) {
      PrintMessage(svgPath, why);
      return kExitFailure;
    }
    const size_t slash = file.find_last_of("/\\");
    const std::string svg = SvgOf(*map, slash == std::string::npos ? file : file.substr(slash + 1));
    const bool bWritten = std::fwrite(svg.data(), 1, svg.size(), pSvg) == svg.size();
    if (std::fclose(pSvg) != 0 || !bWritten) {
      PrintMessage(svgPath, "write failed");
      return kExitFailure;
    }
  }
  if (parsed.Has("--json")) {
    std::printf("%s\n", JsonOf(*map).c_str());
  } else if (svgPath.empty()) {
    std::printf("mode: %s, %.3f s\nsecond  seek byte  frame byte  error (ms)\n", map->mode.c_str(),
                map->durationSeconds);
    for (const SeekPoint& p : map->points) {
      std::printf("%6llu  %9llu  %10llu  %10.1f\n", static_cast<unsigned long long>(p.second),
                  static_cast<unsigned long long>(p.seekByte), static_cast<unsigned long long>(p.frameByte),
                  p.errorMs);
    }
    std::printf("worst error: %.1f ms\n", map->WorstErrorMs());
  }
  return FinishStandardOutput("quorvel: seekmap");
}

}  // namespace quorvel::cli
