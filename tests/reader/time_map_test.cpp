// The time map's span conversion against the tables' documented rules (TableTimes: plain loops, no memo,
// no hint), for questions in any order, and the spans past a table's last point.
#include "reader/time_map.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/mpeg_bytes.h"
#include "support/table_times.h"

namespace {

using quorvel::reader::TimeMap;
using quorvel::test::TableTimes;
using quorvel::test::craft::Bytes;
using quorvel::test::craft::Put;
using quorvel::test::craft::PutVbri;
using quorvel::test::craft::PutXing;

constexpr DWORD kMpeg1Layer3 = 0xFFFB9064;  // 44100 Hz, joint stereo

// A first frame of `size` bytes with a Xing header: frames, bytes and a TOC that crowds the first half of
// the time into a fifth of the bytes.
Bytes XingFrame(DWORD frames, DWORD bytes) {
  Bytes frame(400, 0);
  Put(frame, 0, kMpeg1Layer3, 4);
  PutXing(frame, 36, 0x7, frames, bytes, [](int i) { return static_cast<BYTE>(i < 50 ? i : 50 + (i - 50) * 4); }, 0);
  return frame;
}

// A first frame with a VBRI header over `entries` (2 bytes each, scale 1) of 40 frames each.
Bytes VbriFrame(const std::vector<DWORD>& entries, DWORD frames) {
  Bytes frame(quorvel::test::craft::kVbriTableOffset + entries.size() * 2, 0);
  Put(frame, 0, kMpeg1Layer3, 4);
  PutVbri(frame, {1, 0, 75, 0, frames, static_cast<DWORD>(entries.size() - 1), 1, 2, 40});
  for (std::size_t i = 0; i < entries.size(); ++i) Put(frame, quorvel::test::craft::kVbriTableOffset + i * 2, entries[i], 2);
  return frame;
}

// The span of `cb` bytes ending at `end` by the documented rule.
double RuleSpan(const TableTimes& rule, std::uint32_t end, std::uint32_t cb) {
  const double t0 = rule.SecondsAt(end - cb), t1 = rule.SecondsAt(end);
  const double seconds = t1 > t0 ? static_cast<float>(t1) - t0 : 0;
  return seconds > 0 ? seconds : 0;
}

struct Question {
  std::uint32_t end, cb;
};

// Front to back in samples of 8192 and odd sizes (several per table segment), the same span again, a
// jump back to the start and into the middle, a span that begins before the last one ended, a jump
// forward over many segments, and on past the table's last point to the end of the bytes.
std::vector<Question> Questions(std::uint32_t cbStream) {
  std::vector<Question> q;
  std::uint32_t at = 0;
  for (std::uint32_t cb : {8192u, 8192u, 1u, 4999u, 8192u}) q.push_back({at += cb, cb});
  q.push_back(q.back());
  q.push_back({8192, 8192});
  q.push_back({cbStream / 2, 8192});
  q.push_back({cbStream / 2 + 100, 8192});
  for (at = cbStream / 3; at + 8192 <= cbStream; at += 8192) q.push_back({at + 8192, 8192});
  q.push_back({cbStream, cbStream % 8192 + 1});
  q.push_back({cbStream + 8192, 8192});
  q.push_back({cbStream + 8192, 0});
  return q;
}

TEST(TimeMap, SpansAreTheTableRuleInAnyOrder) {
  const DWORD cbStream = 2000000;
  std::vector<DWORD> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(15000 + (i * 7919) % 10000);  // sum: 1995000
  CXingHeader xing;
  ASSERT_TRUE(xing.Configure(3, 1, 44100, 1));
  const Bytes xingFrame = XingFrame(4000, cbStream);
  ASSERT_TRUE(xing.Parse(xingFrame.data(), xingFrame.size()));
  CVbriHeader vbri;
  const Bytes vbriFrame = VbriFrame(entries, 4000);
  ASSERT_EQ(vbri.Parse(vbriFrame.data(), vbriFrame.size()), 0);

  struct Case {
    const char* name;
    TimeMap map;
    const Bytes& frame;
  };
  for (const DWORD firstFrame : {DWORD{0}, DWORD{1234}}) {
    for (Case c : {Case{"xing", TimeMap::ForXing(xing, firstFrame), xingFrame},
                   Case{"vbri", TimeMap::ForVbri(vbri, firstFrame), vbriFrame}}) {
      SCOPED_TRACE(testing::Message() << c.name << " after " << firstFrame << " bytes");
      const std::optional<TableTimes> rule = TableTimes::Read(c.frame, 0);
      ASSERT_TRUE(rule.has_value());
      for (const Question& q : Questions(cbStream)) {
        ASSERT_EQ(c.map.SecondsOf(ULONGLONG{firstFrame} + q.end, q.cb), RuleSpan(*rule, q.end, q.cb))
            << q.cb << " bytes ending at " << q.end;
      }
    }
  }
}

// Past a table's last point every byte lies at one time T, and a span there lasts f32(T) - T if the end
// alone is rounded: in a stream of 3 GB that is milliseconds a sample, here backwards. Such spans last
// nothing; the span that crosses into the tail ends at the tail's time; none ends before it starts.
TEST(TimeMap, BytesPastTheTableSpanNoTime) {
  // 3 GB at 128 kbit/s: about 187500 s, 7177734 frames of 1152 samples at 44100 Hz; TOC[99] = 246. The
  // VBRI table: 100 entries of 30000 bytes over 4001 frames.
  const DWORD cbStream = 3000000000u;
  CXingHeader xing;
  ASSERT_TRUE(xing.Configure(3, 1, 44100, 1));
  const Bytes xingFrame = XingFrame(7177734, cbStream);
  ASSERT_TRUE(xing.Parse(xingFrame.data(), xingFrame.size()));
  std::vector<DWORD> entries(100, 30000);
  CVbriHeader vbri;
  const Bytes vbriFrame = VbriFrame(entries, 4001);
  ASSERT_EQ(vbri.Parse(vbriFrame.data(), vbriFrame.size()), 0);

  struct Case {
    const char* name;
    TimeMap map;
    std::uint32_t tail;  // the first offset past the table's last point
    double tailSeconds;
  };
  const auto xingTail = static_cast<std::uint32_t>(246.0 * cbStream / 256) + 1;
  for (Case c : {Case{"xing", TimeMap::ForXing(xing, 0), xingTail, xing.ByteToTime(xingTail)},
                 Case{"vbri", TimeMap::ForVbri(vbri, 0), 3000000, vbri.ByteToTime(3000000)}}) {
    SCOPED_TRACE(c.name);
    // The fixture shows the fault: rounded alone, the end of a tail span lies before its start.
    ASSERT_LT(static_cast<double>(static_cast<float>(c.tailSeconds)), c.tailSeconds);

    const double crossing = c.map.SecondsOf(c.tail + 4096, 8192);
    EXPECT_GT(crossing, 0);
    for (std::uint32_t end = c.tail + 4096 + 8192; end < c.tail + 100000; end += 8192) {
      ASSERT_EQ(c.map.SecondsOf(end, 8192), 0.0) << "span ending at " << end;
    }
    EXPECT_EQ(c.map.SecondsOf(c.tail + 100000, 0), 0.0);
    // Beyond 4 GiB the offsets are held at the largest the table takes: the end of the table too.
    EXPECT_EQ(c.map.SecondsOf(ULONGLONG{5} << 30, 8192), 0.0);
  }
}

}  // namespace
