// The command's own parts: wide text back to UTF-8, and the format block fields that info reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "filter_report.h"
#include "cli_args.h"
#include "cli_text.h"
#include "json_writer.h"
#include "progress_bar.h"
#include "hresult_text.h"
#include "stall_watch.h"
#include "support/temp_dir.h"

namespace quorvel::cli {
namespace {

TEST(WideText, Utf8RoundTripsThroughWideText) {
  for (const std::string s : {"plain.mp3", "caf\xC3\xA9.mp3", "\xE6\x97\xA5\xE6\x9C\xAC.mp3", "\xF0\x9F\x8E\xB5.mp3"}) {
    const std::optional<std::wstring> w = Utf8ToWide(s);
    ASSERT_TRUE(w.has_value()) << s;
    EXPECT_EQ(WideToUtf8(*w), s);
  }
  // Outside the basic plane: a surrogate pair where wide text is UTF-16, one character where it is UTF-32.
  const std::optional<std::wstring> w = Utf8ToWide("\xF0\x9F\x8E\xB5");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->size(), sizeof(wchar_t) == 2 ? 2u : 1u);
}

TEST(FilterReport, NamesEveryFieldOfTheFormatBlock) {
  // Layer III: 128 kbit/s, 44100 Hz, stereo, 417-byte first frame (the pin's block for such a file).
  const BYTE layer3[30] = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 0, 0, 12, 0,
                           1,    0, 2, 0, 0,    0,    0xA1, 1, 1, 0, 0, 0};
  auto f = FormatFields(layer3, sizeof layer3);
  ASSERT_EQ(f.size(), 12u);
  EXPECT_STREQ(f[2].first, "nSamplesPerSec");
  EXPECT_EQ(f[2].second, 44100u);
  EXPECT_EQ(f[3].second, 16000u);
  EXPECT_STREQ(f[9].first, "nBlockSize");
  EXPECT_EQ(f[9].second, 417u);
  EXPECT_STREQ(f[11].first, "nCodecDelay");

  // Layer II: 40 bytes, the MPEG-1 extension, its 32-bit bitrate.
  const BYTE layer2[40] = {0x50, 0, 2, 0, 0x80, 0xBB, 0, 0, 0xC0, 0x5D, 0, 0, 0x40, 2, 0, 0, 22, 0,
                           2,    0, 0x00, 0xEE, 0x02, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f = FormatFields(layer2, sizeof layer2);
  ASSERT_EQ(f.size(), 15u);
  EXPECT_STREQ(f[7].first, "fwHeadLayer");
  EXPECT_EQ(f[7].second, 2u);
  EXPECT_STREQ(f[8].first, "dwHeadBitrate");
  EXPECT_EQ(f[8].second, 192000u);
  EXPECT_STREQ(f[14].first, "dwPTSHigh");

  // PCM: the 18 bytes only; a block cut short names only what it holds whole.
  f = FormatFields(layer3, 18);
  EXPECT_EQ(f.size(), 7u);
  EXPECT_TRUE(FormatFields(layer3, 17).empty());
  EXPECT_EQ(FormatFields(layer3, 29).size(), 7u);
  EXPECT_TRUE(FormatFields(nullptr, 30).empty());
}

TEST(FilterReport, GuidsInUpperCaseBraces) {
  EXPECT_EQ(GuidText(MEDIASUBTYPE_PCM), "{00000001-0000-0010-8000-00AA00389B71}");
  const GUID g = {0xF1B69F71, 0xC020, 0x44A6, {0xB3, 0x0F, 0xB3, 0x12, 0x09, 0x3F, 0x06, 0x1C}};
  EXPECT_EQ(GuidText(g), "{F1B69F71-C020-44A6-B30F-B312093F061C}");
}

#ifndef _WIN32
// The native FormatMessage: each code the platform answers with has words, the HRESULT of the Win32
// facility reads as its code, the platform's note follows the text, and what it cannot serve says why.
TEST(SystemErrorText, WordsForThePlatformsCodes) {
  struct Row {
    DWORD dwCode;
    const char* pszWords;
  };
  const Row rows[] = {{ERROR_FILE_NOT_FOUND, "No such file"},       {ERROR_PATH_NOT_FOUND, "No such folder"},
                      {ERROR_ACCESS_DENIED, "Access denied"},        {4, "Too many files are open"},
                      {32, "in use by another process"},             {ERROR_MOD_NOT_FOUND, "module cannot be found"},
                      {193, "Not a module that can be loaded"},      {ERROR_REGISTRY_CORRUPT, "registry store"},
                      {ERROR_BADDB, "registry store is damaged"},    {267, "a folder, not a file"}};
  for (const Row& row : rows) {
    ClearErrorDetail();
    EXPECT_NE(SystemErrorText(row.dwCode).find(row.pszWords), std::string::npos) << row.dwCode;
    EXPECT_EQ(HresultText(HRESULT_FROM_WIN32(row.dwCode)), SystemErrorText(row.dwCode)) << row.dwCode;
  }
  // One line, no full stop: it goes inside the command's own sentence.
  EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND), "No such file");
  SetErrorDetail(ERROR_REGISTRY_CORRUPT, "/tmp/store: the checksum does not match");
  EXPECT_EQ(SystemErrorText(ERROR_REGISTRY_CORRUPT),
            "The registry store is damaged beyond repair: /tmp/store: the checksum does not match");
  // A note answers only for the code it was recorded with.
  EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND), "No such file");
  ClearErrorDetail();
  // Other facilities have no system text here; the command names them.
  EXPECT_EQ(HresultText(E_FAIL), "E_FAIL (failed)");
  EXPECT_EQ(SystemErrorText(0xDEAD), "");
}

TEST(SystemErrorText, FormatMessageRefusesWhatItCannotServe) {
  WCHAR wsz[8];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, wsz, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, wsz, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 317u);  // ERROR_MR_MID_NOT_FOUND
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, nullptr, ERROR_FILE_NOT_FOUND, 0, wsz, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char sz[64];
  const DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   0x80070002u, 0, sz, sizeof sz, nullptr);
  EXPECT_EQ(std::string(sz, cch), "No such file.\r\n");
}
#endif

}  // namespace
}  // namespace quorvel::cli

// Times a person reads: minutes below an hour, hours from one on; never ahead of the stream.
TEST(ClockText, MinutesBelowAnHourThenHours) {
  const struct {
    REFERENCE_TIME rt;
    const char* text;
  } rows[] = {
      {0, "0:00.0"},
      {9999999, "0:00.9"},
      {725000000, "1:12.5"},
      {35999999999LL, "59:59.9"},
      {36000000000LL, "1:00:00"},
      {252262000000LL, "7:00:26"},
      {1435240000000LL, "39:52:04"},
      {-5, "0:00.0"},
  };
  for (const auto& row : rows) EXPECT_EQ(quorvel::cli::ClockText(row.rt), row.text) << row.rt;
}

TEST(DidYouMean, OneCloseChoiceOrNone) {
  const std::vector<std::string_view> options = {"--json", "--frames", "--pcm", "--module", "--samples", "--start",
                                                 "--stop"};
  const struct {
    const char* typed;
    const char* suggestion;  // empty: none
  } rows[] = {
      {"--jsno", "--json"},      // two letters swapped
      {"--frame", "--frames"},   // one left out
      {"--sampels", "--samples"},
      {"--stat", "--start"},
      {"--sto", "--stop"},
      {"--xyz", ""},             // nothing close
      {"--json", ""},            // the word itself is no suggestion
      {"--pcmm", "--pcm"},
  };
  for (const auto& row : rows) {
    const std::string got = quorvel::cli::DidYouMean(row.typed, options);
    EXPECT_EQ(got, *row.suggestion ? std::string(" (did you mean \"") + row.suggestion + "\"?)" : std::string())
        << row.typed;
  }
}

// What reaches a message line or a JSON string from a name that is bytes.
TEST(EmittedText, ControlCharactersAndBytesThatAreNotUtf8) {
  const struct {
    std::string name;
    const char* message;
    const char* json;
  } rows[] = {
      {"plain é.mp3", "plain é.mp3", "\"plain é.mp3\""},
      {"a\x1b[2J\n.mp3", "a\\x1B[2J\\x0A.mp3", "\"a\\u001b[2J\\n.mp3\""},
      {"bad-\xff\xfe.mp3", "bad-\\xFF\\xFE.mp3", "\"bad-\\udcff\\udcfe.mp3\""},
      {"cut-\xc3", "cut-\\xC3", "\"cut-\\udcc3\""},
      {"overlong-\xc0\xaf", "overlong-\\xC0\\xAF", "\"overlong-\\udcc0\\udcaf\""},
      {"c1-\xc2\x9b", "c1-\\xC2\\x9B", "\"c1-\xc2\x9b\""},  // a C1 control is UTF-8: JSON keeps it
      {"del-\x7f", "del-\\x7F", "\"del-\x7f\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(quorvel::cli::PrintableText(row.name), row.message) << row.name;
    quorvel::cli::JsonWriter json;
    json.String(row.name);
    EXPECT_EQ(json.Text(), row.json) << row.name;
  }
}

namespace quorvel::cli {
namespace {

// The wait's watchdog over a trace of looks, on a clock of the test's own.
TEST(StallWatch, TimeTheConsumerHoldsADeliveryIsNoStall) {
  using namespace std::chrono_literals;
  const StallWatch::Clock::time_point t0{};
  host::SinkCounters one{};
  one.cSamples = 1;
  struct Look {
    int seconds;  // after the start
    bool bBusy;
    unsigned long long cCalls;
    bool bStalled;
  };
  const Look looks[] = {
      {10, false, 0, false},   // the first sample
      {40, true, 0, false},    // its write waits for the reader: the consumer's time
      {100, true, 0, false},   // still waiting, 90 s after the sample
      {130, false, 1, false},  // the write returned: the clock starts again from here
      {190, false, 1, false},  // 60 s since: not yet more than the limit
      {191, false, 1, true},   // more than 60 s with nothing: the stream stalled
  };
  StallWatch watch(60s, t0);
  for (const Look& look : looks) {
    SCOPED_TRACE(look.seconds);
    EXPECT_EQ(watch.Stalled(one, look.bBusy, look.cCalls, t0 + std::chrono::seconds(look.seconds)), look.bStalled);
  }
  // Without a consumer only the stream counts: a new segment moves it, so does a sample.
  const host::SinkCounters none{};
  host::SinkCounters segment{};
  segment.cSegments = 1;
  host::SinkCounters sample = segment;
  sample.cSamples = 1;
  StallWatch bare(60s, t0);
  EXPECT_FALSE(bare.Stalled(none, false, 0, t0 + 60s));
  EXPECT_TRUE(bare.Stalled(none, false, 0, t0 + 61s));
  StallWatch moved(60s, t0);
  EXPECT_FALSE(moved.Stalled(segment, false, 0, t0 + 61s));
  EXPECT_FALSE(moved.Stalled(sample, false, 0, t0 + 122s));
  EXPECT_TRUE(moved.Stalled(sample, false, 0, t0 + 183s));
}

TEST(StallWatch, TheConsumerIsBusyExactlyWhileAnObserverBlocks) {
  // An observer that blocks in its write as a full pipe would, until the test lets it go.
  struct Blocking : host::CSinkObserver {
    std::promise<void> entered, release;
    void OnSample(const host::SinkSample&) override {
      entered.set_value();
      release.get_future().wait();
    }
  } blocking;
  CConsumerWatch watch({&blocking});
  EXPECT_FALSE(watch.Busy());
  std::thread worker([&] { watch.OnSample(host::SinkSample{}); });
  blocking.entered.get_future().wait();
  EXPECT_TRUE(watch.Busy());
  EXPECT_EQ(watch.CallsDone(), 0u);
  blocking.release.set_value();
  worker.join();
  EXPECT_FALSE(watch.Busy());
  EXPECT_EQ(watch.CallsDone(), 1u);
}

}  // namespace
}  // namespace quorvel::cli

namespace quorvel::cli {
namespace {

// Wildcards as console programs on Windows expand them (main does it there; the shell does elsewhere).
TEST(ExpandWildcards, MatchesSortedWithTheirFolderAndNoMatchKeepsTheArgument) {
  const test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "sub");
  for (const char* name : {"b.mp3", "a.mp3", "c d.mp3", "x.mp2"}) std::ofstream(dir / name).put('x');
  const std::string d = dir.string() + "/";
  const struct {
    std::vector<std::string> args, expanded;
  } rows[] = {
      {{d + "*.mp3"}, {d + "a.mp3", d + "b.mp3", d + "c d.mp3"}},
      {{"--json", d + "?.mp?", "plain"}, {"--json", d + "a.mp3", d + "b.mp3", d + "x.mp2", "plain"}},
      {{d + "*.wav"}, {d + "*.wav"}},  // nothing matches: the argument as it was
      {{d + "s*"}, {d + "sub"}},       // a folder is a name like any other; "." and ".." are not
      {{d + "*"}, {d + "a.mp3", d + "b.mp3", d + "c d.mp3", d + "sub", d + "x.mp2"}},
  };
  for (const auto& row : rows) EXPECT_EQ(ExpandWildcards(row.args), row.expanded) << row.args.front();
}

}  // namespace
}  // namespace quorvel::cli
