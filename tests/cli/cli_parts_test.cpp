// The command's own parts: --pcm parsing, UTF-8 names, and the format block fields that info reports.
#include <gtest/gtest.h>

#include <string>

#include "filter_report.h"
#include "pcm_spec.h"
#include "wide_text.h"

namespace quorvel::cli {
namespace {

TEST(PcmSpec, ParsesRateChannelsBitsAndRefusesTheRest) {
  struct Case {
    const char* spec;
    bool bOk;
    DWORD nRate;
    WORD nChannels, wBits, nBlockAlign;
    DWORD nAvg;
  } cases[] = {
      {"44100:2:16", true, 44100, 2, 16, 4, 176400},
      {"8000:1:8", true, 8000, 1, 8, 1, 8000},
      {"48000:6:24", true, 48000, 6, 24, 18, 864000},
      {"96000:2:32", true, 96000, 2, 32, 8, 768000},
      {"44100:2", false},
      {"44100:2:16:1", false},
      {"44100:0:16", false},
      {"0:2:16", false},
      {"44100:2:12", false},
      {"44100:2:-16", false},
      {"44100:x:16", false},
      {":2:16", false},
      {"4294967295:2:16", false},  // the bytes per second overflow 32 bits
      {"44100:65536:16", false},
  };
  for (const Case& c : cases) {
    PcmFormat f;
    ASSERT_EQ(ParsePcmSpec(c.spec, &f), c.bOk) << c.spec;
    if (!c.bOk) continue;
    EXPECT_EQ(f.wfx.wFormatTag, WAVE_FORMAT_PCM) << c.spec;
    EXPECT_EQ(f.wfx.nSamplesPerSec, c.nRate) << c.spec;
    EXPECT_EQ(f.wfx.nChannels, c.nChannels) << c.spec;
    EXPECT_EQ(f.wfx.wBitsPerSample, c.wBits) << c.spec;
    EXPECT_EQ(f.wfx.nBlockAlign, c.nBlockAlign) << c.spec;
    EXPECT_EQ(f.wfx.nAvgBytesPerSec, c.nAvg) << c.spec;
    const AM_MEDIA_TYPE mt = PcmMediaType(&f);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(mt.cbFormat, 18u);
  }
}

TEST(WideText, RoundTripsUtf8AndRefusesBrokenBytes) {
  for (const std::string s : {"plain.mp3", "caf\xC3\xA9.mp3", "\xE6\x97\xA5\xE6\x9C\xAC.mp3", "\xF0\x9F\x8E\xB5.mp3"}) {
    std::wstring w;
    ASSERT_TRUE(Utf8ToWide(s, &w)) << s;
    EXPECT_EQ(WideToUtf8(w), s);
  }
  std::wstring w;
  EXPECT_TRUE(Utf8ToWide("\xF0\x9F\x8E\xB5", &w));
  EXPECT_EQ(w.size(), sizeof(wchar_t) == 2 ? 2u : 1u);  // a surrogate pair where wide text is UTF-16
  for (const std::string bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(Utf8ToWide(bad, &w)) << "byte " << static_cast<int>(static_cast<unsigned char>(bad[0]));
  }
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

}  // namespace
}  // namespace quorvel::cli
