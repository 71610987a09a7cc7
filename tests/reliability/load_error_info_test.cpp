// Every file call of a Load failing in turn: Load answers E_FAIL as before, and the error object it leaves
// names the cause and, for a read, the byte where the read began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "platform/native/files/file_faults.h"
#include "support/temp_dir.h"

namespace {

using quorvel::platform::FileCall;

std::wstring TakeDescription() {
  IErrorInfo* pInfo = nullptr;
  if (GetErrorInfo(0, &pInfo) != S_OK) return L"(no error object)";
  BSTR bstr = nullptr;
  std::wstring text = SUCCEEDED(pInfo->GetDescription(&bstr)) && bstr != nullptr ? bstr : L"(no description)";
  SysFreeString(bstr);
  pInfo->Release();
  return text;
}

// "Read error at byte N: The device cannot be read." -> N, or -1 when the sentence has another shape.
long long ReadErrorByte(const std::wstring& text) {
  const std::wstring head = L"Read error at byte ";
  const std::wstring tail = L": The device cannot be read.";
  if (text.rfind(head, 0) != 0 || !text.ends_with(tail)) return -1;
  const std::wstring digits = text.substr(head.size(), text.size() - head.size() - tail.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return std::iswdigit(c); })) return -1;
  return std::stoll(digits);
}

TEST(LoadErrorInfo, EveryFailingFileCallOfALoadIsNamed) {
  quorvel::test::TempDir dir;
  // Zeros of 20000 bytes before the stream: the search reads several blocks before it finds the pair.
  const auto file = dir / "late.mp3";
  quorvel::test::WriteFrames(file, quorvel::test::kMpeg1L3_128k_44100, 40);
  std::vector<std::uint8_t> bytes(20000, 0x00);
  const std::vector<std::uint8_t> frames = quorvel::test::ReadBytes(file);
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  quorvel::test::WriteBytes(file, bytes);
  const std::wstring name = file.wstring();

  quorvel::platform::ResetFileFaults();
  {
    auto filter = quorvel::test::NewFilter();
    ASSERT_EQ(quorvel::test::FileSource(filter.Get())->Load(name.c_str(), nullptr), S_OK);
  }
  const std::uint64_t cReads = quorvel::platform::FileCallCount(FileCall::ReadFile);
  ASSERT_GE(cReads, 3u);

  struct Case {
    FileCall call;
    std::uint64_t nth;
    const wchar_t* pszBegins;
  };
  std::vector<Case> cases = {
      {FileCall::CreateFile, 1, L"Cannot open the file: The device cannot be read"},
      {FileCall::GetFileSize, 1, L"Cannot tell the file's size: The device cannot be read"},
      {FileCall::SetFilePointer, 1, L"Cannot move the file to byte "},
  };
  for (std::uint64_t nth = 1; nth <= cReads; ++nth) cases.push_back({FileCall::ReadFile, nth, L"Read error at byte "});
  long long lastByte = -1;
  int cSearchReads = 0;
  bool bPastSearch = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call) << " #" << c.nth);
    auto filter = quorvel::test::NewFilter();
    quorvel::platform::ResetFileFaults();
    quorvel::platform::FailFileCall(c.call, c.nth);
    SetErrorInfo(0, nullptr);
    const HRESULT hr = quorvel::test::FileSource(filter.Get())->Load(name.c_str(), nullptr);
    const std::wstring why = TakeDescription();
    // A Load may do without a move or the size; where it needs one that fails, it says which.
    if ((c.call == FileCall::SetFilePointer || c.call == FileCall::GetFileSize) && hr == S_OK) continue;
    if (c.call == FileCall::ReadFile) {
      // After the search, Load reads the file's tags, which are optional: their reads fail nothing.
      if (hr == S_OK && cSearchReads > 0) bPastSearch = true;
      if (bPastSearch) {
        EXPECT_EQ(hr, S_OK) << "a failing read of the search after one of the tags: " << why;
        continue;
      }
      ++cSearchReads;
    }
    EXPECT_EQ(hr, E_FAIL) << why;
    EXPECT_EQ(why.rfind(c.pszBegins, 0), 0u) << why;
    if (c.call != FileCall::ReadFile) continue;
    const long long at = ReadErrorByte(why);
    ASSERT_GE(at, 0) << why;
    if (c.nth == 1) EXPECT_EQ(at, 0) << "the first read begins the file";
    EXPECT_GE(at, lastByte) << "no later read begins before an earlier one";
    lastByte = at;
  }
  EXPECT_GE(cSearchReads, 3) << "the search reads the junk in several blocks";
  quorvel::platform::ResetFileFaults();
}

}  // namespace
