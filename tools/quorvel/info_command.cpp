#include "info_command.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cli_args.h"
#include "filter_report.h"
#include "json_writer.h"
#include "mpeg/frame_header.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {
namespace {

constexpr const char* kUsage = "usage: quorvel info [--json] [--pcm RATE:CHANNELS:BITS] [--module PATH] FILE";
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

// What the analysis found; the frame header fields are empty in PCM mode.
struct StreamInfo {
  std::string mode;
  DWORD firstFrameOffset = 0;
  DWORD durationSeconds = 0;
  std::optional<DWORD> header;
  std::optional<WAVEFORMATEX> pcm;
  std::string version;
  int layer = 0;
  DWORD bitrate = 0;
  DWORD sampleRate = 0;
  WORD channels = 0;
  WORD samplesPerFrame = 0;
  WORD frameLength = 0;
};

const char* ModeName(ReaderMode mode) {
  switch (mode) {
    case ReaderMode::Vbri: return "vbri";
    case ReaderMode::Xing: return "xing";
    case ReaderMode::Cbr: break;
  }
  return "cbr";
}

const char* VersionName(WORD code) {
  switch (code) {
    case mpeg::kVersionMpeg1: return "MPEG-1";
    case mpeg::kVersionMpeg2: return "MPEG-2";
    default: return "MPEG-2.5";  // the only other code a found header can carry
  }
}

int LayerNumber(WORD code) { return code == mpeg::kLayer1 ? 1 : code == mpeg::kLayer2 ? 2 : 3; }

const char* LayerName(int layer) { return layer == 1 ? "I" : layer == 2 ? "II" : "III"; }

int Fail(const std::string& file, const std::string& what, int code) {
  std::fprintf(stderr, "quorvel: %s: %s\n", file.c_str(), what.c_str());
  return code;
}

// Opens, searches and measures the file as the filter's Load does, and closes it again.
std::optional<std::string> Analyze(const std::wstring& wideName, const std::optional<WAVEFORMATEX>& pcm,
                                   StreamInfo* info) {
  CMpegAudioReader reader;
  if (!reader.Open(wideName.c_str())) return "cannot open the file";
  if (pcm && !reader.SetPcmFormat(&*pcm)) {
    reader.Close();
    return "out of memory";
  }
  if (!reader.FindFirstFrame()) {
    reader.Close();
    return "no MPEG audio stream found";
  }
  if (!reader.GetDuration(&info->durationSeconds)) {
    reader.Close();
    return "cannot tell the stream's duration";
  }
  info->firstFrameOffset = reader.GetFirstFrameOffset();
  if (pcm) {
    info->mode = "pcm";
    info->pcm = pcm;
  } else {
    const DWORD header = reader.GetFrameHeader();
    info->mode = ModeName(reader.GetMode());
    info->header = header;
    info->version = VersionName(mpeg::VersionCode(header));
    info->layer = LayerNumber(mpeg::LayerCode(header));
    reader.GetBitrate(&info->bitrate);
    reader.GetSampleRate(&info->sampleRate);
    reader.GetChannels(&info->channels);
    reader.GetSamplesPerFrame(&info->samplesPerFrame);
    reader.GetFrameLength(&info->frameLength);
  }
  reader.Close();
  return std::nullopt;
}

std::string HeaderText(DWORD header) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(header));
  return text;
}

// The file's name stays out of the object, so that the same file read by the native and the Windows
// build (which names it by its drive) gives the same text.
void PrintJson(const StreamInfo& info, const FilterReport& report) {
  JsonWriter json;
  json.BeginObject();
  json.Key("mode").String(info.mode);
  json.Key("first_frame_offset").UInt(info.firstFrameOffset);
  const bool mpeg = info.header.has_value();
  if (mpeg) {
    json.Key("header").String(HeaderText(*info.header));
    json.Key("version").String(info.version);
    json.Key("layer").Int(info.layer);
    json.Key("bitrate").UInt(info.bitrate);
    json.Key("sample_rate").UInt(info.sampleRate);
    json.Key("channels").UInt(info.channels);
    json.Key("samples_per_frame").UInt(info.samplesPerFrame);
    json.Key("frame_length").UInt(info.frameLength);
  } else {
    for (const char* key : {"header", "version", "layer", "bitrate", "sample_rate", "channels", "samples_per_frame",
                            "frame_length"}) {
      json.Key(key).Null();
    }
  }
  json.Key("duration_seconds").UInt(info.durationSeconds);
  // The filter's pin: its IMediaSeeking::GetDuration, in 100-nanosecond units.
  json.Key("duration").Int(report.rtDuration);
  json.Key("pcm");
  if (info.pcm) {
    json.BeginObject();
    json.Key("sample_rate").UInt(info.pcm->nSamplesPerSec);
    json.Key("channels").UInt(info.pcm->nChannels);
    json.Key("bits").UInt(info.pcm->wBitsPerSample);
    json.Key("block_align").UInt(info.pcm->nBlockAlign);
    json.Key("bytes_per_second").UInt(info.pcm->nAvgBytesPerSec);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("media_type");
  if (report.mediaType) {
    json.BeginObject();
    json.Key("subtype").String(report.mediaType->subtype);
    json.Key("sample_size").Int(report.mediaType->lSampleSize);
    json.Key("format").BeginObject();
    for (const auto& [name, value] : report.mediaType->format) json.Key(name).UInt(value);
    json.EndObject();
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("buffers");
  if (report.buffers) {
    json.BeginObject();
    json.Key("count").Int(report.buffers->cBuffers);
    json.Key("size").Int(report.buffers->cbBuffer);
    json.Key("align").Int(report.buffers->cbAlign);
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

void PrintText(const std::string& file, const StreamInfo& info, const FilterReport& report) {
  std::printf("file: %s\n", file.c_str());
  std::printf("mode: %s\n", info.mode.c_str());
  if (info.pcm) {
    std::printf("format: PCM, %u Hz, %u channels, %u bits\n", static_cast<unsigned>(info.pcm->nSamplesPerSec),
                static_cast<unsigned>(info.pcm->nChannels), static_cast<unsigned>(info.pcm->wBitsPerSample));
  } else {
    std::printf("first frame offset: %u bytes\n", static_cast<unsigned>(info.firstFrameOffset));
    std::printf("header: %s\n", HeaderText(*info.header).c_str());
    std::printf("stream: %s Layer %s, %u bit/s, %u Hz, %u channel%s\n", info.version.c_str(), LayerName(info.layer),
                static_cast<unsigned>(info.bitrate), static_cast<unsigned>(info.sampleRate),
                static_cast<unsigned>(info.channels), info.channels == 1 ? "" : "s");
    std::printf("samples per frame: %u\n", static_cast<unsigned>(info.samplesPerFrame));
    std::printf("frame length: %u bytes\n", static_cast<unsigned>(info.frameLength));
  }
  std::printf("duration: %u s\n", static_cast<unsigned>(info.durationSeconds));
  std::printf("pin duration: %lld (100 ns units)\n", static_cast<long long>(report.rtDuration));
  if (report.mediaType) {
    std::printf("media type: subtype %s, sample size %ld\n", report.mediaType->subtype.c_str(),
                static_cast<long>(report.mediaType->lSampleSize));
    std::string fields;
    for (const auto& [name, value] : report.mediaType->format) {
      fields += (fields.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(value);
    }
    std::printf("format block: %s\n", fields.c_str());
  } else {
    std::printf("media type: none offered\n");
  }
  if (report.buffers) {
    std::printf("buffers: %ld x %ld bytes, align %ld\n", static_cast<long>(report.buffers->cBuffers),
                static_cast<long>(report.buffers->cbBuffer), static_cast<long>(report.buffers->cbAlign));
  } else {
    std::printf("buffers: not connected\n");
  }
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {{"--json", false}, {"--pcm", true}, {"--module", true}});
  std::string file = parsed.positionals.empty() ? std::string() : parsed.positionals.front();
  if (file.empty()) {
    // Arguments not understood still name their file where one can be seen.
    for (const std::string& arg : args) {
      if (!arg.empty() && arg[0] != '-') file = arg;
    }
  }
  const std::string where = file.empty() ? "info" : file;
  if (!parsed.error.empty()) return Fail(where, parsed.error + " (" + kUsage + ")", kExitUsage);
  if (parsed.positionals.size() != 1) {
    return Fail(where, std::string(file.empty() ? "no file given" : "one file only") + " (" + kUsage + ")",
                kExitUsage);
  }

  std::optional<WAVEFORMATEX> pcm;
  if (const std::optional<std::string> value = parsed.Value("--pcm")) {
    pcm = ParsePcmFormat(*value);
    if (!pcm) {
      return Fail(file, "bad --pcm value \"" + *value + "\" (want RATE:CHANNELS:BITS, e.g. 44100:2:16)", kExitUsage);
    }
  }
  const std::optional<std::wstring> wide = Utf8ToWide(file);
  if (!wide || wide->empty()) return Fail(file, "the file name is not valid UTF-8", kExitUsage);

  StreamInfo info;
  if (const std::optional<std::string> problem = Analyze(*wide, pcm, &info)) {
    return Fail(file, *problem, kExitFileError);
  }
  // Then the same file through the filter, as a host sees it.
  SessionOptions options;
  options.fileUtf8 = file;
  WAVEFORMATEX pcmBlock = pcm.value_or(WAVEFORMATEX{});
  AM_MEDIA_TYPE mtPcm = PcmLoadType(&pcmBlock);
  options.pLoadType = pcm ? &mtPcm : nullptr;
  options.modulePath = parsed.Value("--module").value_or(std::string());
  FilterReport report;
  std::string why;
  if (FAILED(GatherFilterReport(options, &report, &why))) return Fail(file, why, kExitFileError);

  if (parsed.Has("--json")) {
    PrintJson(info, report);
  } else {
    PrintText(file, info, report);
  }
  return 0;
}

}  // namespace quorvel::cli
