// The frame index: frames counted as the frame walk counts them (an encoder's header frame not among
// them, bytes between frames passed over, a frame cut short by the end not a frame), the offset of
// every frame between the entries, and times at frames and between them.
#include "reader/frame_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/mpeg_bytes.h"
#include "support/temp_dir.h"

namespace quorvel::reader {
namespace {

namespace craft = quorvel::test::craft;

constexpr DWORD k128 = 0xFFFB9064;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes
constexpr DWORD k320 = 0xFFFBE064;  // the same at 320 kbit/s: 1044 bytes

struct Built {
  CFrameIndex index;
  std::vector<ULONGLONG> offsets;  // of every audio frame, as the fixture was written
};

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path)
      : m_h(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenFile() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  HANDLE get() const { return m_h; }

 private:
  HANDLE m_h;
};

TEST(FrameIndex, CountsAndFindsEveryFrame) {
  quorvel::test::TempDir dir;
  // A tag of 100 bytes, a Xing header frame, then 100 frames alternating in size, 300 bytes of noise
  // after frame 40, and half a frame at the end.
  craft::Bytes bytes = craft::Id3Of(100);
  bytes.resize(100, 0);
  const DWORD dwFirst = static_cast<DWORD>(bytes.size());
  craft::Append(bytes, craft::XingStream(k128, 1, 0x1, 100, 0, nullptr, 0));
  std::vector<ULONGLONG> offsets;
  for (int i = 0; i < 100; ++i) {
    if (i == 41) craft::Append(bytes, craft::Filled(300, 0x11));
    offsets.push_back(bytes.size());
    craft::Append(bytes, craft::Frame(i % 3 == 0 ? k320 : k128));
  }
  const ULONGLONG audioEnd = bytes.size();
  craft::Bytes half = craft::Frame(k128);
  half.resize(200);
  craft::Append(bytes, half);
  craft::WriteAll(dir / "walk.mp3", bytes);

  OpenFile file(dir / "walk.mp3");
  ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
  CFrameIndex index;
  ASSERT_TRUE(index.Build(file.get(), bytes.size(), dwFirst, k320));
  EXPECT_TRUE(index.Describes(bytes.size(), dwFirst, k320));
  EXPECT_EQ(index.FrameCount(), 100u);
  // 100 x 1152 samples at 44100 Hz = 2.612244897... s.
  EXPECT_EQ(index.Duration(), 26122448);
  for (ULONGLONG i = 0; i <= 100; ++i) {
    SCOPED_TRACE(i);
    ULONGLONG offset = 0;
    ASSERT_TRUE(index.OffsetOfFrame(file.get(), i, &offset));
    EXPECT_EQ(offset, i < 100 ? offsets[i] : audioEnd);
    // 1152 / 44100 s a frame, truncated to 100 ns.
    EXPECT_EQ(index.TimeOfFrame(i), static_cast<REFERENCE_TIME>(i * 1152 * 10000000 / 44100));
    // The frame that plays at a time: just after a frame's (truncated) start it is that frame, just
    // before it the one before.
    if (i < 100) EXPECT_EQ(index.FrameAt(index.TimeOfFrame(i) + 1), i);
    if (i > 0) EXPECT_EQ(index.FrameAt(index.TimeOfFrame(i) - 1), i - 1);
  }
  // Every frame's first byte lies at its own time, a byte inside a frame at the part of it before the
  // byte, the noise between frames at the next frame's start; before the first frame 0, past the audio
  // the duration. Asked front to back and then in a scattered order (another entry's frames each time).
  const double dFrame = 1152.0 / 44100;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 100; ++k) {
      const int i = pass == 0 ? k : (k * 37) % 100;
      SCOPED_TRACE(testing::Message() << "frame " << i << " pass " << pass);
      const ULONGLONG len = (i % 3 == 0) ? 1044 : 417;
      bool bMoved = false;
      EXPECT_DOUBLE_EQ(index.SecondsAt(file.get(), offsets[i], &bMoved), i * dFrame);
      EXPECT_DOUBLE_EQ(index.SecondsAt(file.get(), offsets[i] + len / 3, &bMoved),
                       (i + static_cast<double>(len / 3) / len) * dFrame);
    }
  }
  bool bMoved = false;
  EXPECT_DOUBLE_EQ(index.SecondsAt(file.get(), offsets[41] - 150, &bMoved), 41 * dFrame) << "noise";
  EXPECT_EQ(index.SecondsAt(file.get(), 50, &bMoved), 0.0);
  EXPECT_DOUBLE_EQ(index.SecondsAt(file.get(), bytes.size(), &bMoved), 100 * dFrame);
  // The same entry again reads nothing.
  index.SecondsAt(file.get(), offsets[20], &bMoved);
  bMoved = false;
  index.SecondsAt(file.get(), offsets[21] + 3, &bMoved);
  EXPECT_FALSE(bMoved);
  // Without the file the entries' times answer, exact at every entry and growing in between.
  EXPECT_DOUBLE_EQ(index.SecondsAtEntries(offsets[16]), 16 * dFrame);
  EXPECT_DOUBLE_EQ(index.SecondsAtEntries(offsets[96]), 96 * dFrame);
  double last = 0;
  for (ULONGLONG at = dwFirst; at <= bytes.size(); at += 97) {
    const double t = index.SecondsAtEntries(at);
    EXPECT_GE(t, last);
    last = t;
  }
  // A file that can't be read: the entries' times.
  EXPECT_DOUBLE_EQ(index.SecondsAt(INVALID_HANDLE_VALUE, offsets[48], &bMoved), 48 * dFrame);
}

TEST(FrameIndex, RefusesWhatIsNoStream) {
  quorvel::test::TempDir dir;
  craft::WriteAll(dir / "zeros.bin", craft::Filled(5000, 0));
  OpenFile file(dir / "zeros.bin");
  CFrameIndex index;
  EXPECT_FALSE(index.Build(file.get(), 5000, 0, 0));  // no frame's header
  ASSERT_TRUE(index.Build(file.get(), 5000, 0, k128)) << "a header that the bytes do not repeat: no frames";
  EXPECT_EQ(index.FrameCount(), 0u);
  EXPECT_EQ(index.Duration(), 0);
  bool bMoved = false;
  EXPECT_EQ(index.SecondsAt(file.get(), 4000, &bMoved), 0.0);
  EXPECT_FALSE(index.Build(INVALID_HANDLE_VALUE, 5000, 0, k128));
  EXPECT_FALSE(index.IsBuilt());
}

}  // namespace
}  // namespace quorvel::reader
