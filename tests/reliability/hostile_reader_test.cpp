// The reader over every hostile input: the result the rules give, no fault, no endless loop, and where
// the rules leave the answer open a duration and positions that stay inside the file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "reliability/hostile_inputs.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::HostileInput;

DWORD HeaderWordInFile(const std::filesystem::path& path, DWORD offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  unsigned char bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
}

DWORD Position(CMpegAudioReader& reader) { return reader.Seek(0, FILE_CURRENT); }

void CheckSeeks(CMpegAudioReader& reader, const HostileInput& row, DWORD seconds) {
  const DWORD start = row.pcm ? 0 : reader.GetFirstFrameOffset();
  const ULONGLONG end = static_cast<ULONGLONG>(seconds) * 1000;
  for (ULONGLONG ms : std::initializer_list<ULONGLONG>{0, 1, 999, 1000, end / 2, end, end + 1, 0x7FFFFFFF, 0xFFFFFFFF}) {
    if (ms > 0xFFFFFFFFull) continue;
    SCOPED_TRACE(testing::Message() << "SeekToTime(" << ms << ")");
    EXPECT_TRUE(reader.SeekToTime(static_cast<DWORD>(ms)));
    const DWORD position = Position(reader);
    if (row.bounded && ms <= end) {
      EXPECT_GE(position, start);
      EXPECT_LE(position, row.fileSize);
    }
    BYTE block[512];
    DWORD cbRead = 0;
    EXPECT_TRUE(reader.Read(block, sizeof block, &cbRead));
  }
}

// Reads from the first frame to the end as the streaming pin does, one 8192-byte piece at a time.
void CheckStream(CMpegAudioReader& reader, const HostileInput& row, DWORD seconds) {
  // A fresh opening, as the pin makes one: the seeks before may have met the end of the file.
  reader.Close();
  ASSERT_TRUE(reader.Open(row.path.c_str()));
  ASSERT_TRUE(reader.FindFirstFrame());
  ASSERT_TRUE(reader.SeekToTime(0));
  const DWORD start = Position(reader);
  // A table may place time 0 beyond the last byte; the stream is then empty.
  const ULONGLONG expected = start <= row.fileSize ? row.fileSize - start : 0;
  std::vector<BYTE> buffer(8192);
  ULONGLONG total = 0;
  double time = 0;
  const ULONGLONG passes = row.fileSize / buffer.size() + 3;
  for (ULONGLONG pass = 0; pass < passes && !reader.IsEndOfFile(); ++pass) {
    DWORD cbRead = 0;
    ASSERT_TRUE(reader.Read(buffer.data(), static_cast<DWORD>(buffer.size()), &cbRead));
    total += cbRead;
    const double piece = reader.GetTimeOfBytes(cbRead);
    ASSERT_TRUE(std::isfinite(piece)) << piece;
    time += piece;
  }
  EXPECT_TRUE(reader.IsEndOfFile()) << "the stream never ended";
  EXPECT_EQ(total, expected);
  if (row.bounded) {
    EXPECT_GE(time, -1e-6);
    EXPECT_LE(time, seconds + 1.0);
  }
}

void Check(const HostileInput& row) {
  CMpegAudioReader reader;
  const bool opened = reader.Open(row.path.c_str());
  ASSERT_EQ(opened, row.opens);
  if (!opened) {
    EXPECT_FALSE(reader.IsOpen());
    return;
  }
  if (row.pcm) ASSERT_TRUE(reader.SetPcmFormat(&*row.pcm));
  ASSERT_EQ(reader.FindFirstFrame(), row.found);
  if (!row.found) {
    EXPECT_EQ(reader.GetFrameHeader(), 0u);
    // A pair the 32-bit move cannot reach ends the search where it stands, short of the end.
    if (row.fileSize < 0x80000000ull) EXPECT_EQ(reader.IsEndOfFile(), 1);
    reader.Close();
    return;
  }
  if (row.firstFrameOffset) {
    EXPECT_EQ(reader.GetFirstFrameOffset(), *row.firstFrameOffset);
    EXPECT_EQ(reader.GetFrameHeader(), HeaderWordInFile(row.file, *row.firstFrameOffset));
    EXPECT_EQ(Position(reader), *row.firstFrameOffset);
  }
  if (row.mode) EXPECT_EQ(static_cast<int>(reader.GetMode()), static_cast<int>(*row.mode));
  DWORD seconds = 0xDEADBEEF;
  ASSERT_TRUE(reader.GetDuration(&seconds));
  if (row.durationSeconds) EXPECT_EQ(seconds, *row.durationSeconds);
  if (row.bounded && !row.pcm) {
    DWORD bitrate = 0;
    ASSERT_TRUE(reader.GetBitrate(&bitrate));
    EXPECT_LE(seconds, (row.fileSize - reader.GetFirstFrameOffset()) / (bitrate / 8) + 1);
  }
  CheckSeeks(reader, row, seconds);
  if (row.streamable) CheckStream(reader, row, seconds);
  reader.Close();
  EXPECT_EQ(reader.IsEndOfFile(), 0);
}

TEST(HostileReader, EveryInputGivesItsResult) {
  quorvel::test::TempDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.path());
  std::cout << "hostile inputs: " << rows.size() << "\n";
  for (const HostileInput& row : rows) {
    SCOPED_TRACE(row.name);
    Check(row);
  }
}

}  // namespace
