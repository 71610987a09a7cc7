// What a hostile user does with real files: huge sparse files with the stream past 2 or 4 GiB, seeks the
// 32-bit move cannot express, a damaged table of contents, special files in place of a file, and PCM
// blocks that are no power of two. Each row states its rule; the files are made here, sparse where they
// are large, so they take almost no disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "platform/native/base/error_detail.h"
#include "platform/native/files/file_faults.h"
#include "reliability/hostile_inputs.h"
#include "reliability/capturing_graph.h"
#include "support/watchdog.h"
#include "support/pcm_block_cases.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::test::craft;

constexpr DWORD kStereo = 0xFFFB9064;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames
constexpr ULONGLONG kBytesPerSecond = 128000 / 8;
constexpr ULONGLONG k2To31 = 1ull << 31;
constexpr ULONGLONG k2To32 = 1ull << 32;
const Bytes kMarker = {'M', 'A', 'R', 'K', 'E', 'R', '-', 'B', 'Y', 'T', 'E', 'S', 0x01, 0x02, 0x03, 0x04};

void PutAt(const fs::path& path, ULONGLONG at, const Bytes& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens and searches; the rows below assert on what follows.
void OpenAndFind(CMpegAudioReader& reader, const fs::path& path) {
  ASSERT_TRUE(reader.Open(Wide(path).c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
}

// The next read delivers exactly the marker: the file stands where the time's byte lies.
void ExpectMarkerNext(CMpegAudioReader& reader) {
  Bytes got(kMarker.size());
  DWORD cbRead = 0;
  ASSERT_TRUE(reader.Read(got.data(), static_cast<DWORD>(got.size()), &cbRead));
  EXPECT_EQ(cbRead, kMarker.size());
  EXPECT_TRUE(got == kMarker) << "the period does not start at the computed byte";
}

// The next read delivers nothing and ends the stream: no byte before the computed one is replayed.
void ExpectNothingNext(CMpegAudioReader& reader) {
  BYTE block[512];
  DWORD cbRead = 1;
  ASSERT_TRUE(reader.Read(block, sizeof block, &cbRead));
  EXPECT_EQ(cbRead, 0u);
  EXPECT_EQ(reader.IsEndOfFile(), 1);
}

// CBR position of a whole-second time as the reader computes it: the stream's bytes spread evenly over its
// whole seconds, counted from the first frame.
ULONGLONG CbrPosition(ULONGLONG size, DWORD first, ULONGLONG seconds) {
  const ULONGLONG stream = size - first;
  const ULONGLONG whole = stream / kBytesPerSecond;
  return first + seconds * stream / whole;
}

// A sparse CBR file of `size` bytes with 40 frames at 0 and the marker at the byte `seconds` maps to.
fs::path CbrWithMarker(const fs::path& dir, const std::string& name, ULONGLONG size, ULONGLONG seconds) {
  const fs::path path = dir / name;
  WriteSparse(path, size, 0, Frames(kStereo, 40));
  PutAt(path, CbrPosition(size, 0, seconds), kMarker);
  return path;
}

// The reader seeks a CBR file of `size` bytes to `seconds` and reads the marker put at that time's byte.
void ExpectSeekReadsMarker(const fs::path& dir, const std::string& name, ULONGLONG size, ULONGLONG seconds) {
  const fs::path path = CbrWithMarker(dir, name, size, seconds);
  CMpegAudioReader reader;
  OpenAndFind(reader, path);
  ASSERT_TRUE(reader.SeekToTime(static_cast<DWORD>(seconds * 1000)));
  ExpectMarkerNext(reader);
  reader.Close();
}

struct Row {
  const char* rule;
  std::function<void(const fs::path& dir)> check;
};

const Row kReaderRows[] = {
    {"a first frame past 4 GiB is not found at a wrapped offset; the search stops where no frame is usable",
     [](const fs::path& dir) {
       const fs::path path = dir / "past-4-GiB.mp3";
       WriteSparse(path, k2To32 + 8192 + 80000, k2To32 + 8192, Frames(kStereo, 190));
       CMpegAudioReader reader;
       ASSERT_TRUE(reader.Open(Wide(path).c_str()));
       EXPECT_FALSE(reader.FindFirstFrame());
       EXPECT_EQ(reader.GetFrameHeader(), 0u);
       EXPECT_EQ(reader.IsEndOfFile(), 0) << "the search read on past 2^31";
       reader.Close();
     }},
    {"40 GiB of sparse zeros: no stream, and the search ends at 2^31 instead of reading 40 GiB",
     [](const fs::path& dir) {
       const fs::path path = dir / "zeros-40-GiB.mp3";
       WriteSparse(path, 40 * (1ull << 30), 0, {});
       CMpegAudioReader reader;
       ASSERT_TRUE(reader.Open(Wide(path).c_str()));
       EXPECT_FALSE(reader.FindFirstFrame());
       EXPECT_EQ(reader.IsEndOfFile(), 0);
       reader.Close();
     }},
    {"CBR over 2 GiB: a time whose byte lies past 2^31 plays from that byte",
     [](const fs::path& dir) {
       const ULONGLONG size = k2To31 + (1u << 20);
       const ULONGLONG seconds = 134250;
       ASSERT_GE(CbrPosition(size, 0, seconds), k2To31);
       ExpectSeekReadsMarker(dir, "cbr-2-GiB.mp3", size, seconds);
     }},
    {"5 GiB CBR at --start 134300000: plays from that time's byte, never the file again from byte 0",
     [](const fs::path& dir) {
       const ULONGLONG size = 5 * (1ull << 30);
       const ULONGLONG seconds = 134300;
       ExpectSeekReadsMarker(dir, "cbr-5-GiB.mp3", size, seconds);
     }},
    {"a file over 4 GiB: a time past its end plays nothing (its end is found through the high part)",
     [](const fs::path& dir) {
       const fs::path path = dir / "cbr-4-GiB.mp3";
       WriteSparse(path, k2To32 + 16000, 0, Frames(kStereo, 40));
       CMpegAudioReader reader;
       OpenAndFind(reader, path);
       ASSERT_TRUE(reader.SeekToTime(0xFFFFFFFFu));
       ExpectNothingNext(reader);
       reader.Close();
     }},
    {"Xing byte count near 2^32 behind an ID3 tag: the table's byte plus the tag is reached past 2^31",
     [](const fs::path& dir) {
       const fs::path path = dir / "xing-near-4-GiB.mp3";
       Bytes head = Id3Of(1000);
       head.resize(1000, 0);
       Append(head, XingStream(kStereo, 40, 0x7, 4000000, 0xFFFFF000, [](int i) { return static_cast<BYTE>(i * 256 / 100); }, 0));
       WriteSparse(path, k2To31 + (1u << 20), 0, head);
       CMpegAudioReader reader;
       OpenAndFind(reader, path);
       ASSERT_EQ(reader.GetMode(), ReaderMode::Xing);
       ASSERT_EQ(reader.GetFirstFrameOffset(), 1000u);
       const DWORD ms = static_cast<DWORD>(reader.GetXing().GetDuration() * 1000 * 0.9);
       const ULONGLONG position = static_cast<ULONGLONG>(static_cast<DWORD>(reader.GetXing().TimeToByte(static_cast<float>(ms)))) + 1000;
       ASSERT_GE(position, k2To31);
       PutAt(path, position, kMarker);
       ASSERT_TRUE(reader.SeekToTime(ms));
       ExpectMarkerNext(reader);
       reader.Close();
     }},
    {"a VBRI table whose scale makes bytes past 2^31 in a small file plays nothing, never the file again",
     [](const fs::path& dir) {
       const fs::path path = dir / "vbri-large-scale.mp3";
       WriteAll(path, VbriStream(kStereo, 40, VbriFields{40, 3, 0x8000, 2, 10, 0xFFFF}));
       CMpegAudioReader reader;
       OpenAndFind(reader, path);
       ASSERT_EQ(reader.GetMode(), ReaderMode::Vbri);
       // One and a half segments in: the end of segment 1 (two entries of 0xFFFF * 0x8000) less half of it.
       const DWORD ms = static_cast<DWORD>(reader.GetVbri().GetDuration() * 1000 / 4 * 1.5);
       ASSERT_GE(static_cast<DWORD>(reader.GetVbri().TimeToByte(static_cast<float>(ms))), k2To31);
       ASSERT_TRUE(reader.SeekToTime(ms));
       ExpectNothingNext(reader);
       reader.Close();
     }},
    {"PCM over 2 GiB: a time whose byte lies past 2^31 plays from its whole block",
     [](const fs::path& dir) {
       const fs::path path = dir / "pcm-5-GiB.raw";
       WriteSparse(path, 5 * (1ull << 30), 0, {});
       const ULONGLONG position = 15000ull * 176400;  // 15000 s at 176400 bytes per second, 4-byte blocks
       PutAt(path, position, kMarker);
       CMpegAudioReader reader;
       ASSERT_TRUE(reader.Open(Wide(path).c_str()));
       const WAVEFORMATEX format = Pcm(176400, 4);
       ASSERT_TRUE(reader.SetPcmFormat(&format));
       ASSERT_TRUE(reader.FindFirstFrame());
       ASSERT_TRUE(reader.SeekToTime(15000000));
       ExpectMarkerNext(reader);
       reader.Close();
     }},
    {"a move that fails plays nothing, never the bytes where the file stood",
     [](const fs::path& dir) {
       const fs::path path = dir / "cbr-small.mp3";
       WriteAll(path, Frames(kStereo, 200));
       CMpegAudioReader reader;
       OpenAndFind(reader, path);
       quorvel::platform::FailFileCall(quorvel::platform::FileCall::SetFilePointer, 1, true);
       EXPECT_TRUE(reader.SeekToTime(2000));
       quorvel::platform::ResetFileFaults();
       ExpectNothingNext(reader);
       // The next placement that succeeds plays again.
       reader.Close();
       OpenAndFind(reader, path);
       ASSERT_TRUE(reader.SeekToTime(1000));
       EXPECT_EQ(reader.Seek(0, FILE_CURRENT), CbrPosition(200 * 417, 0, 1));
       reader.Close();
     }},
    {"time 0 is the first frame in every mode, whatever a damaged table of contents says",
     [](const fs::path& dir) {
       Bytes tag = Id3Of(267);
       tag.resize(267, 0);
       const auto toc = [](int i) { return static_cast<BYTE>(i == 0 ? 110 : i * 256 / 100); };
       struct Mode {
         const char* name;
         Bytes stream;
         ReaderMode mode;
       };
       const Mode modes[] = {
           {"Xing, entry 0 changed from 0 to 110", XingStream(kStereo, 100, 0x7, 100, 100 * 417, toc, 0), ReaderMode::Xing},
           {"VBRI", VbriStream(kStereo, 100, VbriFields{100, 9, 1, 2, 10, 4170}), ReaderMode::Vbri},
           {"CBR", Frames(kStereo, 100), ReaderMode::Cbr},
       };
       for (const Mode& m : modes) {
         SCOPED_TRACE(m.name);
         Bytes bytes = tag;
         Append(bytes, m.stream);
         const fs::path path = dir / "time-0.mp3";
         WriteAll(path, bytes);
         CMpegAudioReader reader;
         OpenAndFind(reader, path);
         ASSERT_EQ(reader.GetMode(), m.mode);
         ASSERT_TRUE(reader.SeekToTime(5000));
         ASSERT_TRUE(reader.SeekToTime(0));
         EXPECT_EQ(reader.Seek(0, FILE_CURRENT), 267u);
         if (m.mode == ReaderMode::Xing) {
           // Every other time keeps the table's arithmetic, damaged entry and all.
           ASSERT_TRUE(reader.SeekToTime(1));
           EXPECT_EQ(reader.Seek(0, FILE_CURRENT), 267u + static_cast<DWORD>(reader.GetXing().TimeToByte(1.0f)));
         }
         reader.Close();
       }
     }},
    {"a VBRI header taken as absent leaves nothing of itself but the sample rate",
     [](const fs::path&) {
       Bytes frame = VbriStream(kStereo, 1, VbriFields{1000, 3, 1, 2, 250, 100});
       frame.resize(62 + 3 * 2);  // the table's last entry is cut off
       CVbriHeader vbri;
       ASSERT_EQ(vbri.Parse(frame.data(), frame.size()), 1);
       ASSERT_NE(vbri.Data(), nullptr);
       EXPECT_EQ(vbri.Data()->nSampleRate, 44100);
       EXPECT_EQ(vbri.Data()->dwFrames, 0u);
       EXPECT_EQ(vbri.Data()->nTableSize, 0u);
       EXPECT_EQ(vbri.Data()->nEntryFrames, 0u);
       EXPECT_EQ(vbri.Data()->pTable, nullptr);
     }},
};

TEST(HostileWorld, ReaderRows) {
  quorvel::test::Watchdog watchdog(std::chrono::seconds(120), "hostile reader rows");
  quorvel::test::TempDir dir;
  for (const Row& row : kReaderRows) {
    SCOPED_TRACE(row.rule);
    quorvel::platform::ResetFileFaults();
    row.check(dir.path());
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path(), ignored);
  }
}

// Special files in place of a file: refused at once by the file layer, with a code and words that say
// what stands there; a FIFO without a writer must not hold the open.
TEST(HostileWorld, OnlyRegularFilesOpen) {
  quorvel::test::Watchdog watchdog(std::chrono::seconds(60), "opening special files");
  quorvel::test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir.path() / "folder.mp3";
  fs::create_directories(folder);
  struct Case {
    const char* rule;
    fs::path path;
    DWORD error;
    const char* words;
  };
  const Case cases[] = {
      {"a FIFO without a writer is refused, not waited on", fifo, ERROR_NOT_SUPPORTED, "is a FIFO, not a regular file"},
      {"/dev/zero would be searched for ever", "/dev/zero", ERROR_NOT_SUPPORTED, "is a character device"},
      {"/dev/urandom has no size and no end", "/dev/urandom", ERROR_NOT_SUPPORTED, "is a character device"},
      {"a directory is no file", folder, ERROR_ACCESS_DENIED, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ClearErrorDetail();
    CMpegAudioReader reader;
    EXPECT_FALSE(reader.Open(Wide(c.path).c_str()));
    EXPECT_FALSE(reader.IsOpen());
    const DWORD error = GetLastError();
    EXPECT_EQ(error, c.error);
    const std::string detail = GetErrorDetail(error);
    EXPECT_NE(detail.find(c.path.string()), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.words), std::string::npos) << detail;
  }
}

// The same seeks through the filter as a host makes them: the period after a far seek is the file from
// that byte to its end.
TEST(HostileWorld, FilterSeekPast2GiBStreamsFromThatByteToTheEnd) {
  quorvel::test::Watchdog watchdog(std::chrono::seconds(120), "far seek through the filter");
  quorvel::test::TempDir dir;
  const ULONGLONG size = k2To31 + (1u << 20);
  const ULONGLONG seconds = 134250;
  const fs::path path = CbrWithMarker(dir.path(), "cbr-2-GiB.mp3", size, seconds);
  const ULONGLONG position = CbrPosition(size, 0, seconds);
  quorvel::test::CapturingGraph graph(Wide(path));
  ASSERT_EQ(graph.ConnectResult(), S_OK);
  LONGLONG start = static_cast<LONGLONG>(seconds) * 10000000;
  ASSERT_EQ(graph.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_TRUE(graph.PlayToEnd());
  EXPECT_FALSE(graph.ErrorAborted());
  const std::vector<BYTE> delivered = graph.LastSegment();
  EXPECT_EQ(delivered.size(), size - position);
  ASSERT_GE(delivered.size(), kMarker.size());
  EXPECT_TRUE(std::equal(kMarker.begin(), kMarker.end(), delivered.begin()));
}

// Sample sizes of one play, in order.
class SampleSizes final : public quorvel::host::CSinkObserver {
 public:
  void OnSample(const quorvel::host::SinkSample& sample) override {
    std::lock_guard lock(m_mutex);
    if (sample.bAccepted) m_sizes.push_back(sample.cbData);
  }
  std::vector<LONG> Sizes() const {
    std::lock_guard lock(m_mutex);
    return m_sizes;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<LONG> m_sizes;
};

// PCM whose block is no power of two: the pin asks for a power-of-two memory alignment and buffers of
// whole blocks, so it connects and every sample but the last holds whole sample frames.
TEST(HostileWorld, PcmBlocksThatAreNoPowerOfTwoStreamWholeFrames) {
  quorvel::test::TempDir dir;
  for (const quorvel::test::PcmBlockCase& c : quorvel::test::kPcmBlockCases) {
    SCOPED_TRACE(c.name);
    const WORD block = c.Block();
    const WAVEFORMATEX format = c.Format();
    const fs::path path = dir.path() / "pcm.raw";
    Bytes bytes(c.rate * block * 2 + block * 7 + 1);  // two seconds, seven blocks and one byte more
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    WriteAll(path, bytes);
    CMediaType type = quorvel::test::PcmTypeOf(format);
    quorvel::test::CapturingGraph graph(Wide(path), &type);
    ASSERT_EQ(graph.ConnectResult(), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(graph.m_sink->GetAllocatorProperties(&props), S_OK);
    EXPECT_EQ(props.cbAlign & (props.cbAlign - 1), 0) << props.cbAlign;
    EXPECT_EQ(props.cbBuffer % block, 0) << props.cbBuffer;
    const LONG quarter = static_cast<LONG>(c.rate * block / 4);
    EXPECT_EQ(props.cbBuffer, quarter - quarter % block);
    SampleSizes sizes;
    graph.m_sink->AddObserver(&sizes);
    ASSERT_TRUE(graph.PlayToEnd());
    std::vector<LONG> got = sizes.Sizes();
    // The read that meets the end may come as an empty sample; the file's last bytes are the one before.
    while (!got.empty() && got.back() == 0) got.pop_back();
    ASSERT_GT(got.size(), 2u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i] % block, 0) << "sample " << i << ": " << got[i];
    EXPECT_TRUE(graph.LastSegment() == bytes);
  }
}

}  // namespace
