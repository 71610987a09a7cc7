// The bookkeeping of IMediaSeeking: defaults, getters and the flag rules of SetPositions.
#include <gtest/gtest.h>

#include <string>

#include "graph_fixture.h"

namespace {

using bc_test::CountingUnknown;

// Exercises the position, rate, capability and time format bookkeeping of CSourceSeeking through a
// subclass that logs its change callbacks. The tests give each seeking object a CountingUnknown as
// its outer object and read the stored times back through the getters or the subclass. The
// SetPositions table starts each row from the same times, makes one call and compares the result,
// both times and the callback order. kUnbounded is what stop and duration hold until something
// sets them.
constexpr REFERENCE_TIME kUnbounded = 0x3FFFFFFFFFFFFFFF;
// Any time format but media time (this one is made up).
constexpr GUID kOtherFormat = {0x0f0e0d0c, 0x0b0a, 0x0908, {7, 6, 5, 4, 3, 2, 1, 0}};

// Makes the protected times reachable and writes each callback into one log. The log is never
// cleared, so it covers the whole life of the object.
class TestSeeking : public CSourceSeeking {
 public:
  // The base is constructed before lock_, so its constructor may keep this address but must not
  // lock it yet.
  explicit TestSeeking(IUnknown* outer) : CSourceSeeking(nullptr, outer, nullptr, &lock_) {}
  HRESULT ChangeStart() override {
    calls += "start;";
    return start_result;
  }
  HRESULT ChangeStop() override {
    calls += "stop;";
    return stop_result;
  }
  HRESULT ChangeRate() override {
    calls += "rate;";
    return S_OK;
  }
  // Writes the members directly, so no flag rule applies and no callback is logged.
  void Set(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME duration) {
    m_rtStart = start;
    m_rtStop = stop;
    m_rtDuration = duration;
  }
  REFERENCE_TIME Start() const { return m_rtStart; }
  REFERENCE_TIME Stop() const { return m_rtStop; }
  std::string calls;
  HRESULT start_result = 3;  // distinct success codes show whose result SetPositions returns
  HRESULT stop_result = 2;

 private:
  CCritSec lock_;
};

TEST(Seeking, DefaultsAndGetters) {
  CountingUnknown outer;
  TestSeeking seeking(&outer);
  LONGLONG value = 0;
  ASSERT_EQ(seeking.GetDuration(&value), S_OK);
  EXPECT_EQ(value, kUnbounded);
  ASSERT_EQ(seeking.GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, kUnbounded);
  LONGLONG current = -1, stop = -1;
  ASSERT_EQ(seeking.GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(stop, kUnbounded);
  // The getters that return a pair take null for either value, unlike the single-value getters in
  // the list below, which answer E_POINTER.
  EXPECT_EQ(seeking.GetPositions(nullptr, nullptr), S_OK);
  LONGLONG earliest = -1, latest = -1;
  ASSERT_EQ(seeking.GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, kUnbounded);
  EXPECT_EQ(seeking.GetAvailable(nullptr, nullptr), S_OK);
  double rate = 0;
  ASSERT_EQ(seeking.GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  ASSERT_EQ(seeking.GetPreroll(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(seeking.GetCurrentPosition(&value), E_NOTIMPL);
  DWORD caps = 0;
  ASSERT_EQ(seeking.GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);

  // The unary plus turns each captureless lambda into a plain function pointer. Without it every
  // lambda would have its own type and the braced list could not be deduced.
  for (auto call : {+[](TestSeeking& s) { return s.GetDuration(nullptr); },
                    +[](TestSeeking& s) { return s.GetStopPosition(nullptr); },
                    +[](TestSeeking& s) { return s.GetRate(nullptr); },
                    +[](TestSeeking& s) { return s.GetPreroll(nullptr); },
                    +[](TestSeeking& s) { return s.GetCapabilities(nullptr); },
                    +[](TestSeeking& s) { return s.CheckCapabilities(nullptr); },
                    +[](TestSeeking& s) { return s.GetTimeFormat(nullptr); },
                    +[](TestSeeking& s) { return s.QueryPreferredFormat(nullptr); },
                    +[](TestSeeking& s) { return s.ConvertTimeFormat(nullptr, nullptr, 0, nullptr); }}) {
    EXPECT_EQ(call(seeking), E_POINTER);
  }

  seeking.Set(0, 10, 620000000);
  ASSERT_EQ(seeking.GetAvailable(nullptr, &latest), S_OK);
  // The latest position follows the duration, not the stop time of 10.
  EXPECT_EQ(latest, 620000000);
  ASSERT_EQ(seeking.SetRate(2.0), S_OK);
  ASSERT_EQ(seeking.GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  // Only SetRate left a trace, so neither the getters nor Set ran a callback.
  EXPECT_EQ(seeking.calls, "rate;");
}

TEST(Seeking, CapabilitiesAndTimeFormats) {
  CountingUnknown outer;
  TestSeeking seeking(&outer);
  struct CapRow {
    DWORD asked;
    HRESULT hr;
    // What remains of the asked bits after masking with the supported 0x37. The result is S_OK
    // only if no bit was lost: 0x9 leaves 0x1 and gives S_FALSE, while asking for 0 loses nothing
    // and gives S_OK.
    DWORD left;
  };
  const CapRow caps[] = {{0x37, S_OK, 0x37}, {0x1, S_OK, 0x1},     {0x8, S_FALSE, 0},
                         {0x9, S_FALSE, 0x1}, {0x80, S_FALSE, 0}, {0, S_OK, 0}};
  for (const CapRow& row : caps) {
    // CheckCapabilities changes its argument in place, so each row is copied first.
    DWORD value = row.asked;
    EXPECT_EQ(seeking.CheckCapabilities(&value), row.hr) << row.asked;
    EXPECT_EQ(value, row.left) << row.asked;
  }

  EXPECT_EQ(seeking.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking.IsFormatSupported(&kOtherFormat), S_FALSE);
  EXPECT_EQ(seeking.IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking.IsUsingTimeFormat(&kOtherFormat), S_FALSE);
  EXPECT_EQ(seeking.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // The two questions above answer S_FALSE for a foreign format, but trying to select it is an
  // error.
  EXPECT_EQ(seeking.SetTimeFormat(&kOtherFormat), E_INVALIDARG);
  GUID format = GUID_NULL;
  ASSERT_EQ(seeking.GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  // Cleared again so that the value left by GetTimeFormat cannot pass for the answer of the next
  // call.
  format = GUID_NULL;
  ASSERT_EQ(seeking.QueryPreferredFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);

  struct ConvertRow {
    const GUID* target;
    const GUID* source;
    HRESULT hr;
  };
  // A null format stands for the current one, which is media time here. A foreign format on either
  // side is refused, even if the other side is null.
  const ConvertRow converts[] = {{nullptr, nullptr, S_OK},
                                 {&TIME_FORMAT_MEDIA_TIME, nullptr, S_OK},
                                 {nullptr, &TIME_FORMAT_MEDIA_TIME, S_OK},
                                 {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
                                 {&kOtherFormat, nullptr, E_INVALIDARG},
                                 {nullptr, &kOtherFormat, E_INVALIDARG}};
  for (const ConvertRow& row : converts) {
    // The marker -1 shows that a refused conversion leaves the output alone.
    LONGLONG target = -1;
    EXPECT_EQ(seeking.ConvertTimeFormat(&target, row.target, 12345, row.source), row.hr);
    EXPECT_EQ(target, row.hr == S_OK ? 12345 : -1);
  }
}

TEST(Seeking, InterfaceForwardsToTheObjectItBelongsTo) {
  CountingUnknown outer;
  TestSeeking seeking(&outer);
  IMediaSeeking* interface_ = nullptr;
  ASSERT_EQ(seeking.NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&interface_)),
            S_OK);
  // The interface was found by the inner object, but its reference was counted on the outer one.
  EXPECT_EQ(outer.refs, 2);
  void* other = nullptr;
  EXPECT_EQ(interface_->QueryInterface(IID_IUnknown, &other), S_OK);
  EXPECT_EQ(other, static_cast<void*>(&outer));
  // Only the query made through the interface reached the outer object; the non-delegating lookup
  // before it did not.
  EXPECT_EQ(outer.queries, 1);
  // Gives back the reference that the forwarded query added; the next line gives back the one from
  // the first lookup.
  outer.Release();
  interface_->Release();
  EXPECT_EQ(outer.refs, 1);
}

struct PositionsCase {
  const char* name;
  // False passes a null pointer. That is an error only if the matching flags ask for positioning.
  bool has_current;
  LONGLONG current;
  DWORD current_flags;
  bool has_stop;
  LONGLONG stop;
  DWORD stop_flags;
  HRESULT hr;
  REFERENCE_TIME start_after;
  REFERENCE_TIME stop_after;
  const char* calls;
};

class SetPositions : public ::testing::TestWithParam<PositionsCase> {};

// Before each row: start 100, stop 1000, duration 5000.
TEST_P(SetPositions, FlagRules) {
  const PositionsCase& c = GetParam();
  CountingUnknown outer;
  TestSeeking seeking(&outer);
  seeking.Set(100, 1000, 5000);
  LONGLONG current = c.current;
  LONGLONG stop = c.stop;
  EXPECT_EQ(seeking.SetPositions(c.has_current ? &current : nullptr, c.current_flags,
                                 c.has_stop ? &stop : nullptr, c.stop_flags),
            c.hr);
  EXPECT_EQ(seeking.Start(), c.start_after);
  EXPECT_EQ(seeking.Stop(), c.stop_after);
  EXPECT_EQ(seeking.calls, c.calls);
  // Asked for the time, the call hands back the current position as it stands after the call.
  if ((c.current_flags & AM_SEEKING_ReturnTime) != 0 && SUCCEEDED(c.hr)) EXPECT_EQ(current, c.start_after);
}

// kInc equals kAbs | kRel, so the low two bits have to be read as one number; testing the kAbs bit
// alone would also catch kInc.
constexpr DWORD kAbs = 0x1, kRel = 0x2, kInc = 0x3, kKeyFrame = 0x4, kReturnTime = 0x8;
constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFF;
// Written as a subtraction because the positive magnitude of this value does not fit in 64 signed
// bits.
constexpr REFERENCE_TIME kMinTime = -kMaxTime - 1;

INSTANTIATE_TEST_SUITE_P(
    Table, SetPositions,
    ::testing::Values(
        PositionsCase{"absolute_start", true, 50000000, kAbs, false, 0, 0, 3, 50000000, 1000, "start;"},
        PositionsCase{"relative_start", true, -40, kRel, false, 0, 0, 3, 60, 1000, "start;"},
        PositionsCase{"start_other_bits_ignored", true, 7, kAbs | kKeyFrame | kReturnTime, false, 0, 0, 3,
                      7, 1000, "start;"},
        PositionsCase{"absolute_stop", false, 0, 0, true, 400, kAbs, 2, 100, 400, "stop;"},
        PositionsCase{"relative_stop", false, 0, 0, true, 20, kRel, 2, 100, 1020, "stop;"},
        PositionsCase{"incremental_stop_from_old_start", false, 0, 0, true, 50, kInc, 2, 100, 150,
                      "stop;"},
        PositionsCase{"incremental_stop_from_new_start", true, 300, kAbs, true, 50, kInc, 3, 300, 350,
                      "stop;start;"},
        PositionsCase{"both_stop_first_start_result", true, 200, kAbs, true, 900, kAbs, 3, 200, 900,
                      "stop;start;"},
        PositionsCase{"not_clamped", true, 9000, kAbs, true, 10, kAbs, 3, 9000, 10, "stop;start;"},
        // Sums beyond the 64-bit range stay at its ends instead of wrapping to the other sign.
        PositionsCase{"relative_start_at_the_top", true, kMaxTime, kRel, false, 0, 0, 3, kMaxTime, 1000,
                      "start;"},
        PositionsCase{"relative_stop_at_the_top", false, 0, 0, true, kMaxTime, kRel, 2, 100, kMaxTime,
                      "stop;"},
        // A start before 0 counts as 0, for the incremental stop as well.
        PositionsCase{"start_at_the_bottom_counts_as_0", true, kMinTime, kAbs, true, -1, kInc, 3, 0, -1,
                      "stop;start;"},
        PositionsCase{"relative_start_below_0", true, -200, kRel, true, 30000000, kInc, 3, 0, 30000000,
                      "stop;start;"},
        PositionsCase{"relative_start_returns_the_new_start", true, -40, kRel | kReturnTime, false, 0, 0, 3, 60,
                      1000, "start;"},
        // A graph moves the stop alone with "no positioning" and asks for the current time back.
        PositionsCase{"stop_with_no_positioning_returning_the_time", true, 5, kReturnTime, true, 400, kAbs, 2,
                      100, 400, "stop;"},
        PositionsCase{"no_positioning_returning_the_time_only", true, 5, kReturnTime, false, 0, 0, S_OK, 100,
                      1000, ""},
        PositionsCase{"no_positioning_with_more_than_the_time", true, 5, kReturnTime | kKeyFrame, true, 400,
                      kAbs, E_INVALIDARG, 100, 1000, ""},
        PositionsCase{"no_positioning_returning_the_time_without_pointer", false, 0, kReturnTime, true, 400,
                      kAbs, E_POINTER, 100, 1000, ""},
        PositionsCase{"nothing", true, 5, 0, true, 5, 0, S_OK, 100, 1000, ""},
        PositionsCase{"incremental_start", true, 5, kInc, false, 0, 0, E_INVALIDARG, 100, 1000, ""},
        PositionsCase{"start_flags_without_positioning", true, 5, kKeyFrame, false, 0, 0, E_INVALIDARG,
                      100, 1000, ""},
        PositionsCase{"stop_with_other_bits", false, 0, 0, true, 5, kAbs | kReturnTime, E_INVALIDARG, 100,
                      1000, ""},
        PositionsCase{"stop_other_bits_only", false, 0, 0, true, 5, kKeyFrame, E_INVALIDARG, 100, 1000,
                      ""},
        PositionsCase{"bad_stop_blocks_good_start", true, 5, kAbs, true, 5, kReturnTime, E_INVALIDARG,
                      100, 1000, ""},
        PositionsCase{"missing_start_pointer", false, 0, kAbs, false, 0, 0, E_POINTER, 100, 1000, ""},
        PositionsCase{"missing_stop_pointer", true, 5, kAbs, false, 0, kAbs, E_POINTER, 100, 1000, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
