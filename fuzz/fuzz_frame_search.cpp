// The stream start search on arbitrary file contents, then every reader operation that depends on what
// it found: durations, seeks by time, reads with the time they span. A PCM pass reads the same bytes in
// a format drawn from them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "reader/mpeg_audio_reader.h"

namespace {

// One scratch file per process, in memory where the system offers a memory file system.
const std::wstring& ScratchFile() {
  static const std::wstring name = [] {
    std::error_code error;
    const std::filesystem::path dir =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (dir / ("quorvel-fuzz-search-" + std::to_string(::getpid()) + ".bin")).wstring();
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(name), ignored);
    }
  } remover;
  return name;
}

bool WriteScratch(const std::uint8_t* data, std::size_t size) {
  const std::string path = std::filesystem::path(ScratchFile()).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void Exercise(CMpegAudioReader& reader) {
  DWORD seconds = 0;
  reader.GetDuration(&seconds);
  static BYTE buffer[8192];
  for (DWORD ms : {0u, 1u, 999u, 1000u, 30500u, seconds * 500u, seconds * 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    reader.SeekToTime(ms);
    DWORD cbRead = 0;
    if (reader.Read(buffer, sizeof buffer, &cbRead)) {
      const double spanned = reader.GetTimeOfBytes(cbRead);
      if (spanned != spanned) __builtin_trap();  // a time that is not a number is no time
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!WriteScratch(data, size)) return 0;
  {
    CMpegAudioReader reader;
    if (!reader.Open(ScratchFile().c_str())) return 0;
    if (reader.FindFirstFrame()) {
      const DWORD header = reader.GetFrameHeader();
      if (!reader.IsValidHeader(header)) __builtin_trap();
      if (reader.Seek(0, FILE_CURRENT) != reader.GetFirstFrameOffset()) __builtin_trap();
      WORD length = 0;
      if (!reader.GetFrameLength(&length) || reader.GetFirstFrameOffset() + length + 4 > size) __builtin_trap();
      Exercise(reader);
      // A second search of the same file arrives at the same place.
      const DWORD offset = reader.GetFirstFrameOffset();
      reader.Close();
      if (!reader.Open(ScratchFile().c_str()) || !reader.FindFirstFrame() || reader.GetFirstFrameOffset() != offset ||
          reader.GetFrameHeader() != header) {
        __builtin_trap();
      }
    } else if (reader.GetFrameHeader() != 0 || !reader.IsEndOfFile()) {
      __builtin_trap();
    }
    reader.Close();
  }
  if (size >= 2) {
    // PCM in a format the first bytes pick: any rate, channel count and block size, 0 included.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, static_cast<WORD>(data[0] & 7), 0, 0, static_cast<WORD>(data[1] & 15), 16, 0};
    format.nAvgBytesPerSec = (data[0] >> 3) * 22050u;
    CMpegAudioReader reader;
    if (reader.Open(ScratchFile().c_str()) && reader.SetPcmFormat(&format) && reader.FindFirstFrame()) {
      Exercise(reader);
    }
    reader.Close();
  }
  return 0;
}
