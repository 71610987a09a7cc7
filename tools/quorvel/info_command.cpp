/*
 * Runs `quorvel info`: checks the arguments, then reports on one file after another as text or
 * JSON. For each file InfoOne goes through up to three stages, each only if the one before
 * succeeded: Analyze reads the stream directly, GatherFilterReport asks the filter, and WalkFrames
 * counts the frames when asked to. Nothing of a report is printed until its stages are done, so a
 * failing file yields a message and not half a report. Whether StreamInfo holds a frame header or
 * a PCM format decides which fields the printing functions show. RunInfo merges the results into
 * one exit code.
 */
#include "info_command.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cli_args.h"
#include "cli_text.h"
#include "filter_report.h"
#include "frame_walk.h"
#include "json_writer.h"
#include "riff_hint.h"
#include "output_check.h"
#include "mpeg/frame_header.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {
namespace {

constexpr const char* kUsage =
    "usage: quorvel info [--json] [--frames] [--pcm RATE:CHANNELS:BITS] [--module PATH] FILE...";

// What the analysis found; the frame header fields are empty in PCM mode.
struct StreamInfo {
  std::string mode;
  DWORD firstFrameOffset = 0;
  // Whole seconds from the reader; the pin's finer duration is kept in FilterReport.
  DWORD durationSeconds = 0;
  // After a successful Analyze exactly one of header and pcm is set. The printing functions rely
  // on it and read the header unchecked when pcm is empty.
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

const char* VersionName(WORD code) {
  switch (code) {
    case mpeg::kVersionMpeg1: return "MPEG-1";
    case mpeg::kVersionMpeg2: return "MPEG-2";
    default: return "MPEG-2.5";  // the only other code a found header can carry
  }
}

int LayerNumber(WORD code) { return code == mpeg::kLayer1 ? 1 : code == mpeg::kLayer2 ? 2 : 3; }

const char* LayerName(int layer) { return layer == 1 ? "I" : layer == 2 ? "II" : "III"; }

// Opens, searches and measures the file as the filter's Load does, and closes it again.
std::optional<std::string> Analyze(const std::wstring& wideName, const std::optional<WAVEFORMATEX>& pcm,
                                   StreamInfo* info) {
  CMpegAudioReader reader;
  // An empty result means success; otherwise the returned text is the reason and the fields may be
  // only partly filled.
  if (!reader.Open(wideName.c_str())) return OpenFailureText(WideToUtf8(wideName), GetLastError());
  // The format is set before the search and the measuring, so a raw PCM file is not searched as
  // MPEG. Without the option this step is skipped.
  if (pcm && !reader.SetPcmFormat(&*pcm)) {
    reader.Close();
    return "out of memory";
  }
  if (!reader.FindFirstFrame()) {
    reader.Close();
    return NoStreamText(WideToUtf8(wideName));
  }
  // The duration is required: a stream that can't be measured fails here, before the filter is
  // asked.
  if (!reader.GetDuration(&info->durationSeconds)) {
    reader.Close();
    return "cannot tell the stream's duration";
  }
  info->firstFrameOffset = reader.GetFirstFrameOffset();
  if (pcm) {
    info->mode = "pcm";
    info->pcm = pcm;
  } else {
    // Everything is read while the reader is still open, and the header word supplies version and
    // layer without another look at the file.
    const DWORD header = reader.GetFrameHeader();
    info->mode = ReaderModeName(reader.GetMode());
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
  // Ten characters and the null, with leading zeros kept so that the width is constant.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(header));
  return text;
}

// The file's name stays out of the object, so that the same file read by the native and the Windows
// build (which names it by its drive) gives the same text.
void WriteJson(const StreamInfo& info, const FilterReport& report, JsonWriter& json) {
  // The caller has opened the object and closes it, so that it can put the file's name before
  // these keys and the frames after them.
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
    // PCM gets the same keys with null values, so a script finds the same layout in both modes. A
    // key added to the branch above belongs in this list too.
    for (const char* key : {"header", "version", "layer", "bitrate", "sample_rate", "channels", "samples_per_frame",
                            "frame_length"}) {
      json.Key(key).Null();
    }
  }
  json.Key("duration_seconds").UInt(info.durationSeconds);
  // The filter's pin: its IMediaSeeking::GetDuration, in 100-nanosecond units.
  json.Key("duration").Int(report.rtDuration);
  json.Key("pcm");
  // The mirror of the header fields: an object in PCM mode, null for MPEG.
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
    // The keys follow the format tag. A complete Layer III block gives the 7 common fields and 5
    // more, a block cut short only the common ones.
    for (const auto& [name, value] : report.mediaType->format) json.Key(name).UInt(value);
    json.EndObject();
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("buffers");
  // Null when the pin could not be connected, which does not make the command fail.
  if (report.buffers) {
    json.BeginObject();
    json.Key("count").Int(report.buffers->cBuffers);
    json.Key("size").Int(report.buffers->cbBuffer);
    json.Key("align").Int(report.buffers->cbAlign);
    json.EndObject();
  } else {
    json.Null();
  }
}

void PrintText(const std::string& file, const StreamInfo& info, const FilterReport& report) {
  std::printf("file: %s\n", file.c_str());
  std::printf("mode: %s\n", info.mode.c_str());
  // The first frame's offset and the header lines are left out for PCM. In the other branch the
  // header is dereferenced without a test, as Analyze has set it.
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
  std::printf("filter from: %s\n", report.origin.c_str());
  if (report.mediaType) {
    std::printf("media type: subtype %s, sample size %ld\n", report.mediaType->subtype.c_str(),
                static_cast<long>(report.mediaType->lSampleSize));
    std::string fields;
    for (const auto& [name, value] : report.mediaType->format) {
      // The separator goes before each entry but the first, giving "wFormatTag 85, nChannels 2".
      // Values are decimal, so the Layer III tag 0x55 reads 85.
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

void WriteFramesJson(const FrameWalk& walk, JsonWriter& json) {
  // Adds one nested object to the object the caller has open. Values that are unknown are written
  // as null, so the keys do not vary from file to file.
  json.Key("frames").BeginObject();
  json.Key("count").UInt(walk.FrameCount());
  json.Key("duration_seconds").Double(walk.DurationSeconds());
  json.Key("gapless_duration_seconds");
  // Known only when the header frame gave both delay and padding.
  if (const std::optional<double> gapless = walk.GaplessSeconds()) {
    json.Double(*gapless);
  } else {
    json.Null();
  }
  json.Key("bitrate_min").UInt(walk.bitrateMin);
  json.Key("bitrate_max").UInt(walk.bitrateMax);
  json.Key("bitrate_average").Double(walk.BitrateAverage());
  json.Key("channel_mode").String(walk.channelMode);
  json.Key("crc").Bool(walk.crc);
  json.Key("header_frame");
  if (walk.tag) {
    json.String(walk.tag->kind);
  } else {
    json.Null();
  }
  json.Key("encoder");
  if (walk.tag && walk.tag->encoder) {
    json.String(*walk.tag->encoder);
  } else {
    json.Null();
  }
  // Writes the key in either case, so a missing count shows as null and cannot be mistaken for a
  // count of 0.
  const auto optionalCount = [&](const char* key, const std::optional<DWORD>& value) {
    json.Key(key);
    if (value) {
      json.UInt(*value);
    } else {
      json.Null();
    }
  };
  // Without a header frame there is nothing to dereference, so the empty value is passed instead.
  optionalCount("encoder_delay", walk.tag ? walk.tag->delaySamples : std::nullopt);
  optionalCount("encoder_padding", walk.tag ? walk.tag->paddingSamples : std::nullopt);
  json.Key("id3v2_bytes").UInt(walk.id3v2Bytes);
  json.Key("id3v1_bytes").UInt(walk.id3v1Bytes);
  json.Key("apev2_bytes").UInt(walk.apev2Bytes);
  json.Key("leading_bytes").UInt(walk.leadingBytes);
  json.Key("skipped_bytes").UInt(walk.skippedBytes);
  json.Key("trailing_bytes").UInt(walk.trailingBytes);
  json.Key("seek_table");
  // The kind decides and not the number of entries: no kind gives null, a kind with an empty table
  // gives an empty array.
  if (walk.seekTableKind.empty()) {
    json.Null();
  } else {
    json.BeginArray();
    for (std::int64_t entry : walk.seekTable) json.Int(entry);
    json.EndArray();
  }
  json.Key("seek_table_kind");
  if (walk.seekTableKind.empty()) {
    json.Null();
  } else {
    json.String(walk.seekTableKind);
  }
  json.EndObject();
}

std::string Optional(const std::optional<DWORD>& value) {
  // A missing value prints as "none", which keeps it apart from a real delay or padding of 0.
  return value ? std::to_string(*value) : std::string("none");
}

void PrintFramesText(const StreamInfo& info, const FrameWalk& walk) {
  std::printf("frames: %llu audio frames, %.6f s (%llu samples at %u Hz)\n",
              static_cast<unsigned long long>(walk.FrameCount()), walk.DurationSeconds(),
              static_cast<unsigned long long>(walk.FrameCount() * walk.samplesPerFrame),
              static_cast<unsigned>(walk.sampleRate));
  // The line is dropped when the value is unknown, where JSON writes null.
  if (const std::optional<double> gapless = walk.GaplessSeconds()) {
    std::printf("gapless duration: %.6f s\n", *gapless);
  }
  std::printf("frame bitrates: %u to %u bit/s, average %.0f bit/s\n", static_cast<unsigned>(walk.bitrateMin),
              static_cast<unsigned>(walk.bitrateMax), walk.BitrateAverage());
  std::printf("channel mode: %s; CRC: %s\n", walk.channelMode.c_str(), walk.crc ? "yes" : "no");
  if (walk.tag) {
    std::printf("header frame: %s; encoder: %s; delay: %s samples; padding: %s samples\n", walk.tag->kind.c_str(),
                walk.tag->encoder ? walk.tag->encoder->c_str() : "none", Optional(walk.tag->delaySamples).c_str(),
                Optional(walk.tag->paddingSamples).c_str());
  } else {
    std::printf("header frame: none\n");
  }
  std::printf("tags: ID3v2 %llu bytes, ID3v1 %llu bytes, APEv2 %llu bytes\n",
              static_cast<unsigned long long>(walk.id3v2Bytes), static_cast<unsigned long long>(walk.id3v1Bytes),
              static_cast<unsigned long long>(walk.apev2Bytes));
  std::printf("other bytes: %llu before the first frame, %llu skipped between frames, %llu after the last\n",
              static_cast<unsigned long long>(walk.leadingBytes), static_cast<unsigned long long>(walk.skippedBytes),
              static_cast<unsigned long long>(walk.trailingBytes));
  if (walk.seekTableKind.empty()) {
    std::printf("seek table: none (the filter converts times with the first frame's bitrate)\n");
  } else {
    std::string entries;
    for (std::int64_t entry : walk.seekTable) entries += (entries.empty() ? "" : " ") + std::to_string(entry);
    std::printf("seek table: %s, %zu entries: %s\n", walk.seekTableKind.c_str(), walk.seekTable.size(),
                entries.c_str());
  }
  // Where what a host is told differs from the file.
  const double exact = walk.DurationSeconds();
  // The reader's duration has whole seconds only, so a stream of 26.122 s brings up the note; it
  // is missing only when the frames last exactly the reported number of seconds.
  if (static_cast<double>(info.durationSeconds) != exact) {
    std::printf("note: the filter reports %u s, whole seconds; the frames play %.3f s\n",
                static_cast<unsigned>(info.durationSeconds), exact);
  }
  // Only CBR mode times a stream by one bitrate. If the first frame has 128000 bit/s and later
  // ones 320000, the note shows how far the average is from the figure in use. Xing and VBRI
  // streams have their own headers and need no note.
  if (info.mode == "cbr" && walk.bitrateMin != walk.bitrateMax) {
    std::printf("note: the filter times this variable-bitrate stream by its first frame's %u bit/s; the frames "
                "average %.0f bit/s\n",
                static_cast<unsigned>(info.bitrate), walk.BitrateAverage());
  }
}

// One file, as text or as one JSON object (with its name when several are asked for). Returns the
// exit code; a failure has been said on standard error and, in JSON with several files, as an object.
struct InfoOptions {
  bool bJson = false;
  bool bFrames = false;
  bool bNamed = false;  // several files: every JSON object says which file it is about
  // Empty means an MPEG stream; when set, the same format applies to all files of the command.
  std::optional<WAVEFORMATEX> pcm;
  // Empty when no --module was given.
  std::string modulePath;
};

int InfoOne(const std::string& file, const InfoOptions& o) {
  // Empty as long as nothing has gone wrong; the first stage that fails fills it, and it alone
  // decides between the report and the message.
  std::string problem;
  StreamInfo info;
  FilterReport report;
  std::optional<FrameWalk> walk;
  const std::optional<std::wstring> wide = Utf8ToWide(file);
  // The order matters: an empty argument gets its own message, and the wide name is used only
  // after the conversion is known to have worked.
  if (file.empty()) {
    problem = "no file name (an empty argument)";
  } else if (!wide) {
    problem = "the file name is not valid UTF-8";
  } else if (std::optional<std::string> failed = Analyze(*wide, o.pcm, &info)) {
    problem = *failed;
  } else {
    // Then the same file through the filter, as a host sees it.
    GraphOptions options;
    options.fileUtf8 = file;
    // Both locals have to outlive GatherFilterReport: the options hold a plain pointer to the
    // media type, which is built from the address of this block.
    WAVEFORMATEX pcmBlock = o.pcm.value_or(WAVEFORMATEX{});
    AM_MEDIA_TYPE mtPcm = PcmLoadType(&pcmBlock);
    // Null tells the filter's side that no PCM type was asked for.
    options.pLoadType = o.pcm ? &mtPcm : nullptr;
    options.modulePath = o.modulePath;
    std::string why;
    if (FAILED(GatherFilterReport(options, &report, &why))) {
      problem = why;
    } else if (o.bFrames && !o.pcm) {
      walk = WalkFrames(*wide, &why);
      if (!walk) problem = "frame walk: " + why;
    }
  }
  if (!problem.empty()) {
    PrintMessage(file, problem);
    // The error object keeps one object per file in the output, so a script can match results to
    // names. For a single file the exit code and the message say enough.
    if (o.bJson && o.bNamed) {
      JsonWriter json;
      json.BeginObject().Key("file").String(file).Key("error").String(problem).EndObject();
      std::printf("%s\n", json.Text().c_str());
    }
    return kExitFailure;
  }
  if (o.bJson) {
    JsonWriter json;
    json.BeginObject();
    if (o.bNamed) json.Key("file").String(file);
    WriteJson(info, report, json);
    if (o.bFrames) {
      // The walk is empty here only for PCM, since a failed walk has already returned.
      if (walk) {
        WriteFramesJson(*walk, json);
      } else {
        json.Key("frames").Null();  // PCM has no frames
      }
    }
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
  } else {
    PrintText(file, info, report);
    // Text output has no line for missing frames: with --frames on a PCM file, the section is just
    // absent.
    if (walk) PrintFramesText(info, *walk);
  }
  return kExitOk;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  // The flag beside each option says whether it takes a value.
  const ParsedArgs parsed =
      ParseArgs(args, {{"--json", false}, {"--frames", false}, {"--pcm", true}, {"--module", true}});
  // The name that usage messages begin with, so that they point at the file concerned where
  // possible.
  std::string where = parsed.positionals.empty() ? std::string() : parsed.positionals.front();
  if (where.empty()) {
    // Arguments not understood still name their file where one can be seen.
    for (const std::string& arg : args) {
      // The loop does not stop at a match, so the last argument without a leading dash is used.
      // With "--bogus a.mp3" the message names a.mp3.
      if (!arg.empty() && arg[0] != '-') where = arg;
    }
  }
  if (where.empty()) where = "info";
  // Prints the reason with the usage line and hands back the exit code, so callers can return it
  // directly.
  const auto usage = [&](const std::string& what) {
    PrintMessage(where, what + " (" + kUsage + ")");
    return kExitUsage;
  };
  // Parse errors come first, because the positionals of a command line that was not understood may
  // be incomplete.
  if (!parsed.error.empty()) return usage(parsed.error);
  if (parsed.positionals.empty()) return usage("no file given");

  InfoOptions options;
  options.bJson = parsed.Has("--json");
  options.bFrames = parsed.Has("--frames");
  // Fixed by the number of arguments and not by how many succeed, so the JSON layout does not
  // depend on failures.
  options.bNamed = parsed.positionals.size() > 1;
  options.modulePath = parsed.Value("--module").value_or(std::string());
  if (const std::optional<std::string> value = parsed.Value("--pcm")) {
    options.pcm = ParsePcmFormat(*value);
    // Checked once, before any file is opened, so a bad format ends the command with a usage error
    // and no partial output.
    if (!options.pcm) return usage("bad --pcm value \"" + *value + "\" (want RATE:CHANNELS:BITS, e.g. 44100:2:16)");
  }
  // Has to come before the first byte of output. The rc declared here lives only in this
  // statement; the one below is separate.
  if (const int rc = RefuseStreamsOntoInputs(parsed.positionals, options.modulePath); rc != kExitOk) return rc;
  // Every file is tried; the exit says whether any failed.
  int rc = kExitOk;
  bool bFirst = true;
  for (const std::string& file : parsed.positionals) {
    // A blank line separates text reports. It is left out of JSON, where each object ends with its
    // own line break.
    if (!options.bJson && !bFirst) std::printf("\n");
    bFirst = false;
    // A failure is remembered and the loop goes on, so one bad file does not hide the results of
    // the others.
    if (InfoOne(file, options) != kExitOk) rc = kExitFailure;
    // A full or closed output ends the command at once: nothing further could be read.
    if (std::ferror(stdout)) break;
  }
  // A failure to write the output outranks a failed file, because the reports themselves may then
  // be incomplete.
  const int rcOutput = FinishStandardOutput("quorvel: info");
  return rcOutput != kExitOk ? rcOutput : rc;
}

}  // namespace quorvel::cli
