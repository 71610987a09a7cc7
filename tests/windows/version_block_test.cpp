// The module's version block as the system's own version API reads it from the built DLL.
#include "platform/windows_api.h"
#include "windows/module_under_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::wintest {
namespace {

// gtest builds a new fixture object for each test, so the block is read from the DLL again every
// time. A fatal failure in SetUp skips the test body, so the tests can use m_block without
// checking that it was filled.
class VersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = ModulePath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version block";
    m_block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, m_block.data()));
  }

  // Looks a name up in the string table for language 0x0409 and code page 0x04E4, which is 1252 in
  // decimal. A name that isn't there comes back as "<missing>", so the comparison fails with
  // readable text instead of reading through a null pointer.
  std::wstring String(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
    if (!VerQueryValueW(m_block.data(), key.c_str(), &value, &length) || !value) return L"<missing>";
    return static_cast<const wchar_t*>(value);
  }

  // VerQueryValueW hands out pointers into this buffer, so it must not be resized while a test
  // uses them.
  std::vector<BYTE> m_block;
};

TEST_F(VersionBlock, FixedPart) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(m_block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00050000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionBlock, UsEnglishStrings) {
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(m_block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_EQ(length, sizeof(Translation)) << "one string table";
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->code_page, 1252);

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } expected[] = {
      {L"FileVersion", L"1.0.5.0"},
      {L"ProductVersion", L"5.0.0.0"},
      {L"FileDescription", L"Vexlan File Reader Filter"},
      {L"InternalName", L"Quorvel"},
      {L"OriginalFilename", L"Quorvel.ax"},
      {L"PackageVersion", L"" QUORVEL_PACKAGE_VERSION},
  };
  for (const auto& e : expected) EXPECT_EQ(String(e.name), e.value) << std::string(e.name, e.name + wcslen(e.name));
}

}  // namespace
}  // namespace quorvel::wintest
