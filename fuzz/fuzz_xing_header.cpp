// The Xing table on arbitrary frame bytes, configured from the frame's own header as the search does,
// then the completion from the file and the conversions over a range of times and offsets.
#include <cmath>
#include <cstdint>

#include "mpeg/frame_header.h"
#include "mpeg/xing_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // The first four bytes are the frame header; the next four, when the frame is long, the file's
  // stream byte count that the reader would offer.
  const DWORD header = quorvel::mpeg::HeaderWordAt(data);
  const DWORD streamBytes = quorvel::mpeg::HeaderWordAt(data + 4);
  CXingHeader xing;
  const auto rate = static_cast<INT>(quorvel::mpeg::SampleRateOf(header).value_or(0));
  if (!xing.Configure(quorvel::mpeg::VersionCode(header), quorvel::mpeg::LayerCode(header), rate,
                      quorvel::mpeg::ChannelModeCode(header))) {
    return 0;
  }
  if (!xing.Parse(data, size)) return 0;
  xing.FillAbsentFields(streamBytes, quorvel::mpeg::FrameLengthOf(header).value_or(0));

  const double duration = xing.GetDuration();
  if (!(duration >= 0) || !std::isfinite(duration)) __builtin_trap();
  const XingData* d = xing.Data();
  for (int step = -1; step <= 101; ++step) {
    const auto ms = static_cast<float>(duration * 10.0 * step);
    const LONG offset = xing.TimeToByte(ms);
    if (offset < 0) __builtin_trap();
  }
  for (float ms : {0.0f, 1e-30f, 1e30f, -1.0f, INFINITY, NAN}) {
    if (xing.TimeToByte(ms) < 0) __builtin_trap();
  }
  for (int step = 0; step <= 101; ++step) {
    const DWORD offset = static_cast<DWORD>(static_cast<std::uint64_t>(d->dwBytes) * step / 100);
    const double seconds = xing.ByteToTime(offset);
    if (!(seconds >= 0) || seconds > duration) __builtin_trap();
  }
  for (DWORD offset : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const double seconds = xing.ByteToTime(offset);
    if (!(seconds >= 0) || seconds > duration) __builtin_trap();
  }
  return 0;
}
