// The truth about a file, frame by frame: every frame from the first one the reader finds to the end,
// the encoder's header frame (Xing/Info with the LAME extension, or VBRI) and the tags around the
// stream. What `info --frames` and `seekmap` set beside what the filter reports.
//
// The walk follows frame lengths from the first frame. Bytes where no frame header stands are skipped to
// the next place where two headers of the same stream lie one frame apart (or one frame before the end),
// and counted; whatever follows the last frame is an ID3v1 tag, an APEv2 tag, or trailing bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {

struct EncoderTag {
  std::string kind;                      // "Xing", "Info" or "VBRI"
  std::optional<std::string> encoder;    // the LAME extension's encoder string, e.g. "LAME3.100"
  std::optional<DWORD> delaySamples;     // encoder delay (LAME extension)
  std::optional<DWORD> paddingSamples;   // encoder padding (LAME extension)
};

struct FrameWalk {
  std::uint64_t fileBytes = 0;
  std::uint64_t firstFrameOffset = 0;
  DWORD sampleRate = 0;         // Hz
  WORD samplesPerFrame = 0;     // per channel
  std::string channelMode;      // "stereo", "joint_stereo", "dual_channel" or "mono" (first frame)
  bool crc = false;             // the first audio frame carries a CRC
  std::optional<EncoderTag> tag;  // the header frame, which is not an audio frame
  std::uint64_t frameCount = 0;             // audio frames
  std::uint64_t audioBytes = 0;             // bytes of the audio frames
  DWORD bitrateMin = 0, bitrateMax = 0;     // bit/s over the audio frames
  std::uint64_t skippedBytes = 0;           // between frames, where no frame stood
  std::uint64_t id3v2Bytes = 0, id3v1Bytes = 0, apev2Bytes = 0;
  std::uint64_t trailingBytes = 0;          // after the last frame, beyond the tags
  std::uint64_t audioEnd = 0;               // where the last audio frame ends
  std::uint64_t leadingBytes = 0;           // before the first frame, beyond the ID3v2 tag
  // The table the filter converts times with: "xing" (the TOC's 100 entries, 256ths of the stream) or
  // "vbri" (the byte size of each run of frames); none in CBR mode.
  std::string seekTableKind;
  std::vector<std::int64_t> seekTable;

  std::uint64_t FrameCount() const { return frameCount; }
  double DurationSeconds() const;                 // frames x samples per frame / rate
  std::optional<double> GaplessSeconds() const;   // less the encoder delay and padding, when known
  double BitrateAverage() const;                  // bit/s: audio bytes x 8 / duration
  // The index of the frame that plays at `ms` (FrameCount() and beyond past the last one).
  std::uint64_t FrameIndexAt(std::uint64_t ms) const;
  // When frame `index` starts, in seconds.
  double TimeOfFrame(std::uint64_t index) const;
};

// Called for every audio frame in file order: its index from 0 and its offset in the file.
using FrameVisitor = std::function<void(std::uint64_t index, std::uint64_t offset)>;

// "cbr", "xing" or "vbri": the reader's mode as the commands print it.
const char* ReaderModeName(ReaderMode mode);

// Walks the MPEG stream of wideName; the reasons it can't, in words, in *pWhy. The walk holds a window
// of the file and the counts, never a record per frame: what a caller needs of each frame it takes from
// onFrame as the walk passes.
std::optional<FrameWalk> WalkFrames(const std::wstring& wideName, std::string* pWhy,
                                    const FrameVisitor& onFrame = FrameVisitor());

}  // namespace quorvel::cli
