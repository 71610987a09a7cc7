// The user's ExactTiming setting in the native store: read when a filter is created, a nonzero DWORD
// turns exact timing on, anything else leaves it off.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "module/temp_registry.h"

namespace quorvel::test {
namespace {

bool ExactTimingOfANewFilter() {
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IMpegSourceTiming> timing;
  EXPECT_EQ(filter->QueryInterface(IID_IMpegSourceTiming, timing.PutVoid()), S_OK);
  bool bExact = true;
  EXPECT_EQ(timing->GetExactTiming(&bExact), S_OK);
  return bExact;
}

TEST(MpegSourceSetting, TheUsersExactTimingValueIsTheDefault) {
  TempRegistry registry;
  EXPECT_FALSE(ExactTimingOfANewFilter()) << "no key";
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvel", 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  struct Case {
    DWORD dwType;
    DWORD dwValue;
    bool bExact;
  };
  for (const Case& c : {Case{REG_DWORD, 1, true}, Case{REG_DWORD, 7, true}, Case{REG_DWORD, 0, false},
                        Case{REG_BINARY, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.dwType << ":" << c.dwValue);
    ASSERT_EQ(RegSetValueExW(hKey, L"ExactTiming", 0, c.dwType, reinterpret_cast<const BYTE*>(&c.dwValue),
                             sizeof c.dwValue),
              ERROR_SUCCESS);
    EXPECT_EQ(ExactTimingOfANewFilter(), c.bExact);
  }
  RegCloseKey(hKey);
}

}  // namespace
}  // namespace quorvel::test
