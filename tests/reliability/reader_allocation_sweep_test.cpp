// Every nothrow allocation the analysis makes (the PCM format copy, the VBRI record and table, the Xing
// record), failed in turn for every hostile input that holds a stream: the search still gives a true
// result and a mode that describes the file, only without the table that could not be had; a PCM format
// that could not be copied leaves the reader in MPEG mode; nothing leaks (LSan); and once memory is back
// the same reader finds everything again. The file layer's handle allocation is swept on the way.
#include <gtest/gtest.h>

#include <iostream>

#include "support/allocation_faults.h"
#include "reliability/hostile_inputs.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::HostileInput;

struct Analysis {
  bool opened = false;
  bool pcm = false;
  bool found = false;
  DWORD offset = 0;
  DWORD header = 0;
  ReaderMode mode = ReaderMode::Cbr;
  bool durationKnown = false;
  DWORD seconds = 0;
  bool tablePresent = false;
};

Analysis Analyse(CMpegAudioReader& reader, const HostileInput& row) {
  Analysis a;
  a.opened = reader.Open(row.path.c_str());
  if (!a.opened) return a;
  if (row.pcm) a.pcm = reader.SetPcmFormat(&*row.pcm);
  a.found = reader.FindFirstFrame();
  a.offset = reader.GetFirstFrameOffset();
  a.header = reader.GetFrameHeader();
  a.mode = reader.GetMode();
  a.durationKnown = reader.GetDuration(&a.seconds);
  a.tablePresent = reader.GetVbri().Data() != nullptr && reader.GetVbri().Data()->pTable != nullptr;
  reader.Close();
  return a;
}

TEST(ReaderAllocationSweep, EveryFailedAllocationDegradesToWhatTheFileStillGives) {
  quorvel::test::TempDir dir;
  long points = 0;
  for (const HostileInput& row : quorvel::test::MakeHostileInputs(dir.path())) {
    if (!row.opens || !row.found) continue;
    SCOPED_TRACE(row.name);
    CMpegAudioReader clean;
    const Analysis expected = Analyse(clean, row);
    ASSERT_TRUE(expected.found);
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocation " << nth);
      CMpegAudioReader reader;
      quorvel::test::FailNothrowAllocationAt(nth);
      const Analysis got = Analyse(reader, row);
      const bool reached = quorvel::test::NothrowFailureReached();
      quorvel::test::FailNothrowAllocationAt(0);
      if (!reached) {
        EXPECT_EQ(got.mode, expected.mode);
        break;
      }
      ++points;
      if (!got.opened) {
        // The file layer's own handle could not be had: a file that does not open.
        EXPECT_FALSE(reader.IsOpen());
      } else if (row.pcm && !got.pcm) {
        // The copy failed: the reader is still an MPEG reader, and searches as one.
        EXPECT_FALSE(reader.IsPcm());
        EXPECT_EQ(reader.GetPcmFormat(), nullptr);
      } else {
        EXPECT_TRUE(got.found);
        EXPECT_EQ(got.offset, expected.offset);
        EXPECT_EQ(got.header, expected.header);
        EXPECT_EQ(got.pcm, expected.pcm);
        if (got.mode != expected.mode) {
          // A table that could not be read counts as absent, and only as that.
          EXPECT_NE(expected.mode, ReaderMode::Cbr);
          EXPECT_NE(got.mode, ReaderMode::Vbri);
          EXPECT_FALSE(got.tablePresent);
        }
        EXPECT_TRUE(got.durationKnown);
      }
      // Memory is back: the same reader finds the whole truth again.
      const Analysis again = Analyse(reader, row);
      if (!row.pcm || got.pcm) {
        EXPECT_EQ(again.mode, expected.mode);
        EXPECT_EQ(again.seconds, expected.seconds);
        EXPECT_EQ(again.offset, expected.offset);
      }
    }
  }
  std::cout << "allocation points swept: " << points << "\n";
  EXPECT_GT(points, 0);
}

}  // namespace
