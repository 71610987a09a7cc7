// The native file layer: the Windows file calls over POSIX, as the reader relies on them.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/native/files/file_faults.h"
#include "platform/windows_api.h"
#include "support/mpeg_bytes.h"
#include "support/temp_file.h"

namespace {

using namespace quorvel::test::craft;
using quorvel::test::TempFile;

// INVALID_HANDLE_VALUE, not null, marks a failed open, so callers compare with that. A successful
// open gives the caller a handle to close. OPEN_EXISTING creates nothing, and the share flags
// admit others who read or write the file meanwhile.
HANDLE OpenForReading(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Byte i holds i modulo 256, so the first byte of a read tells where the read began: offset 250
// gives 250, while 256 would give 0 again. The tests that check a byte value stay below offset 256
// for that reason.
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// A missing last part and a missing folder above it expect the same error. A path that runs
// through a regular file expects ERROR_PATH_NOT_FOUND instead, and an existing folder is refused
// as access denied.
TEST(NativeFileApi, OpenExistingRefusesWhatIsNoFile) {
  TempFile file(Counting(10));
  struct Case {
    std::wstring name;
    DWORD error;
  };
  const Case cases[] = {
      {(file.Dir() / "missing").wstring(), ERROR_FILE_NOT_FOUND},
      {(file.Dir() / "missing" / "deeper").wstring(), ERROR_FILE_NOT_FOUND},
      {(file.Path() / "below-a-file").wstring(), ERROR_PATH_NOT_FOUND},
      {file.Dir().wstring(), ERROR_ACCESS_DENIED},
      {L"", ERROR_PATH_NOT_FOUND},
      {file.Dir().wstring() + L"/\xD800", ERROR_INVALID_NAME},  // a lone surrogate has no UTF-8 form
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the case before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(OpenForReading(c.name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A null name must fail like the others; the error code is left open here.
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// The name mixes characters of two, three and four UTF-8 bytes (U+00E9, U+20AC, U+1D11E). The file
// is made under the narrow name and opened by the wide one, so the size of 5 shows that both spell
// the same path.
TEST(NativeFileApi, WideNamesBecomeUtf8Paths) {
  TempFile file(Counting(5), "t\u00e9st \u20ac \U0001D11E.mp3");
  HANDLE h = CreateFileW(L"", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  h = OpenForReading(file.Dir().wstring() + L"/t\u00e9st \u20ac \U0001D11E.mp3");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST(NativeFileApi, ReadsAFileThatAnotherWriterHoldsOpen) {
  TempFile file(Bytes{});
  std::ofstream writer(file.Path(), std::ios::binary);
  writer << "first";
  // The stream buffers its output; without the flush the read below could find an empty file.
  writer.flush();
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD cbRead = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &cbRead, nullptr));
  EXPECT_EQ(std::string(buffer, cbRead), "first");
  // What the writer adds later is there for the next read.
  writer << "second";
  writer.flush();
  // The handle's position stands at 5 after the first read, so this one delivers just the six new
  // bytes, from the start of the buffer.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &cbRead, nullptr));
  EXPECT_EQ(std::string(buffer, cbRead), "second");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 0u);  // the end: success with nothing delivered
  EXPECT_TRUE(CloseHandle(h));
}

// The cases form one sequence on one handle: each starts at the position the case before it left,
// so their order matters. From 150, a move by -151 would give -1 and is refused, while -150 lands
// exactly on 0. Two moves of 0x7FFFFFFF reach 0xFFFFFFFE, the highest position that can be
// returned without a high part, because 0xFFFFFFFF is INVALID_SET_FILE_POINTER itself.
TEST(NativeFileApi, MovesTakeASigned32BitDistanceAndNeverGoBelowZero) {
  TempFile file(Counting(1000));
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    LONG distance;
    DWORD method;
    DWORD result;  // INVALID_SET_FILE_POINTER: refused, position unchanged
    DWORD after;
  };
  const Case cases[] = {
      {0, FILE_CURRENT, 0, 0},
      {100, FILE_BEGIN, 100, 100},
      {50, FILE_CURRENT, 150, 150},
      {-151, FILE_CURRENT, INVALID_SET_FILE_POINTER, 150},
      {-150, FILE_CURRENT, 0, 0},
      {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER, 0},
      {0, FILE_END, 1000, 1000},
      {-1000, FILE_END, 0, 0},
      {-1001, FILE_END, INVALID_SET_FILE_POINTER, 0},
      {5000, FILE_END, 6000, 6000},  // past the end is a position like any other
      {0x7FFFFFFF, FILE_BEGIN, 0x7FFFFFFF, 0x7FFFFFFF},
      {0x7FFFFFFF, FILE_CURRENT, 0xFFFFFFFE, 0xFFFFFFFE},
      {2, FILE_CURRENT, INVALID_SET_FILE_POINTER, 0xFFFFFFFE},  // no high part to report 2^32
      {static_cast<LONG>(0x80000000u), FILE_BEGIN, INVALID_SET_FILE_POINTER, 0xFFFFFFFE},
      {7, 3, INVALID_SET_FILE_POINTER, 0xFFFFFFFE},  // no such method
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, c.method), c.result) << c.distance << " from " << c.method;
    // A move of 0 from the current position is the way to ask for it; after a refused case it must
    // still give the old value.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), c.after);
  }
  // The table leaves the position at 0xFFFFFFFE; from 0 a step of -1 falls below the start.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // With a high part the distance is 64-bit and the new position's high half comes back.
  LONG high = 1;
  // The distance is 1 * 2^32 + 16. The return value carries the low half, 16, and the high half
  // comes back through the pointer.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  // The high part is input as well as output: left at 1, the query below would move another 2^32
  // bytes on.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 16u);
  EXPECT_EQ(high, 1);
  // A move past the 64-bit range is refused, from the position as from the end.
  for (DWORD method : {FILE_CURRENT, FILE_END}) {
    high = 0x7FFFFFFF;
    SetLastError(0);
    // With a high part the low -1 counts as the unsigned half 0xFFFFFFFF, so the distance is 2^63
    // - 1. Added to the position (2^32 + 16) or to the file's end (1000), it exceeds the signed
    // 64-bit range.
    EXPECT_EQ(SetFilePointer(h, -1, &high, method), INVALID_SET_FILE_POINTER) << method;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 16u);
    EXPECT_EQ(high, 1);
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST(NativeFileApi, ReadsFollowThePosition) {
  TempFile file(Counting(300));
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE buffer[100];
  DWORD cbRead = 0;
  // From 250 in a file of 300 bytes, a read of 100 can deliver 50.
  ASSERT_EQ(SetFilePointer(h, 250, nullptr, FILE_BEGIN), 250u);
  // An error code that the read has no cause to set, so a change to it would show.
  SetLastError(ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(ReadFile(h, buffer, 100, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 50u);
  EXPECT_EQ(buffer[0], 250);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);  // a read that succeeds leaves the last error alone
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 300u);
  ASSERT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
  // A nonzero start value shows that the read itself writes the 0.
  cbRead = 7;
  ASSERT_TRUE(ReadFile(h, buffer, 100, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 0u);
  // Reading past the end delivers nothing and does not pull the position back to the file's size.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 1000u);

  OVERLAPPED overlapped{};
  EXPECT_FALSE(ReadFile(h, buffer, 100, &cbRead, &overlapped));
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 100, &cbRead, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// Every refused read reports its reason, writes a count of 0 and leaves the position where it was; a read
// of nothing succeeds, with or without a buffer, and so does one that gives no count pointer.
TEST(NativeFileApi, ReadsRefuseBadArgumentsAndLeaveThePosition) {
  TempFile file(Counting(100));
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE writeOnly = CreateFileW(file.Wide().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  // A position other than 0 tells a read that left it alone from one that reset it.
  ASSERT_EQ(SetFilePointer(h, 40, nullptr, FILE_BEGIN), 40u);
  BYTE buffer[16] = {};
  OVERLAPPED overlapped{};
  struct Case {
    const char* what;
    HANDLE handle;
    BYTE* buffer;
    DWORD cb;
    OVERLAPPED* overlapped;
    BOOL result;
    // Unused where the read succeeds: there the loop expects the code it set beforehand.
    DWORD error;  // for a refused read
  };
  const Case cases[] = {
      {"null handle", nullptr, buffer, 16, nullptr, FALSE, ERROR_INVALID_HANDLE},
      {"invalid handle", INVALID_HANDLE_VALUE, buffer, 16, nullptr, FALSE, ERROR_INVALID_HANDLE},
      {"thread pseudo handle", GetCurrentThread(), buffer, 16, nullptr, FALSE, ERROR_INVALID_HANDLE},
      {"overlapped", h, buffer, 16, &overlapped, FALSE, ERROR_INVALID_PARAMETER},
      {"no buffer", h, nullptr, 16, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"write-only handle", writeOnly, buffer, 16, nullptr, FALSE, ERROR_ACCESS_DENIED},
      {"nothing, no buffer", h, nullptr, 0, nullptr, TRUE, 0},
      {"nothing", h, buffer, 0, nullptr, TRUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(ERROR_NEGATIVE_SEEK);
    DWORD cbRead = 7;
    EXPECT_EQ(ReadFile(c.handle, c.buffer, c.cb, &cbRead, c.overlapped), c.result);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(GetLastError(), c.result ? ERROR_NEGATIVE_SEEK : c.error);
    // Asked of h in each case, also where the read went to another handle.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 40u);
  }
  // With no count pointer the position is what tells how much was read: 40 + 16 = 56.
  EXPECT_TRUE(ReadFile(h, buffer, 16, nullptr, nullptr));
  EXPECT_EQ(buffer[0], 40);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 56u);
  EXPECT_TRUE(CloseHandle(writeOnly));
  EXPECT_TRUE(CloseHandle(h));
}

TEST(NativeFileApi, SizeReportsBothHalves) {
  TempFile file(Bytes{});
  std::error_code error;
  // Five times 4 GiB plus 12345 bytes, so the high half is 5 and the low half 12345, and neither
  // can be mistaken for the other.
  std::filesystem::resize_file(file.Path(), (5ull << 32) + 12345, error);  // sparse: no disk is filled
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 12345u);
  EXPECT_EQ(high, 5u);
  // Without a high pointer the low half comes back alone, with no sign that the file is larger.
  EXPECT_EQ(GetFileSize(h, nullptr), 12345u);
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, &high), INVALID_FILE_SIZE);
  // A file of 4 GiB or more cannot have its position told without a high part.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(CloseHandle(h));
}

// The access asked for at the open decides what a handle may do: a reading handle cannot write,
// and a writing one cannot read.
TEST(NativeFileApi, WritingNeedsWriteAccess) {
  TempFile file(Counting(4));
  HANDLE reader = OpenForReading(file.Wide());
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD cb = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &cb, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(reader));

  const std::wstring fresh = (file.Dir() / "fresh.bin").wstring();
  // Refused for lack of write access, and it must leave no file behind: CREATE_NEW on the next
  // line succeeds just when the name is still free.
  EXPECT_EQ(CreateFileW(fresh.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  HANDLE writer = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(writer, "abc", 3, &cb, nullptr));
  EXPECT_EQ(cb, 3u);
  BYTE buffer[4];
  EXPECT_FALSE(ReadFile(writer, buffer, 4, &cb, nullptr));
  EXPECT_TRUE(CloseHandle(writer));
  EXPECT_EQ(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // The refused second CREATE_NEW has not emptied the file; the three bytes written before are
  // still there.
  EXPECT_EQ(std::filesystem::file_size(file.Dir() / "fresh.bin"), 3u);
}

// Planned faults and call counts live outside the fixture and would carry over from one test to
// the next. Resetting on both sides keeps a test free of earlier faults and leaves none to later
// ones.
class FileFaults : public testing::Test {
 protected:
  void SetUp() override { quorvel::platform::ResetFileFaults(); }
  void TearDown() override { quorvel::platform::ResetFileFaults(); }
};

// The call number given to a fault counts from the last reset, not from the moment the fault is
// planned. Failed calls count too, and each kind of call has its own count.
TEST_F(FileFaults, TheNthCallFailsOnceOrFromThenOn) {
  using quorvel::platform::FileCall;
  TempFile file(Counting(100));
  HANDLE h = OpenForReading(file.Wide());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE buffer[10];
  DWORD cbRead = 0;

  quorvel::platform::FailFileCall(FileCall::ReadFile, 2);
  EXPECT_TRUE(ReadFile(h, buffer, 10, &cbRead, nullptr));
  EXPECT_FALSE(ReadFile(h, buffer, 10, &cbRead, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  EXPECT_EQ(cbRead, 0u);
  // The third read passes because the fault was planned for the second alone. It starts at offset
  // 10, where the first one ended.
  EXPECT_TRUE(ReadFile(h, buffer, 10, &cbRead, nullptr));
  EXPECT_EQ(buffer[0], 10);  // the failed read moved nothing
  EXPECT_EQ(quorvel::platform::FileCallCount(FileCall::ReadFile), 3u);

  // The third argument makes the fault last from that call on, and the fourth sets the error
  // reported. Moves stay refused for the rest of this test, so from here the position changes
  // through reads alone.
  quorvel::platform::FailFileCall(FileCall::SetFilePointer, 1, true, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  quorvel::platform::FailFileCall(FileCall::GetFileSize, 1);
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetFileSize(h, nullptr), 100u);

  // Three reads are counted so far, so this shortens the fourth to 3 bytes. It delivers offsets 20
  // to 22, and the next read goes on at 23 with its full 10 bytes.
  quorvel::platform::ShortenRead(quorvel::platform::FileCallCount(FileCall::ReadFile) + 1, 3);
  EXPECT_TRUE(ReadFile(h, buffer, 10, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 3u);
  EXPECT_EQ(buffer[0], 20);
  EXPECT_TRUE(ReadFile(h, buffer, 10, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 10u);
  EXPECT_EQ(buffer[0], 23);

  // Counted since the reset: the open above was the first.
  quorvel::platform::FailFileCall(FileCall::CreateFile, 2);
  EXPECT_EQ(OpenForReading(file.Wide()), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace

namespace {

// Collects the names a search delivers. They go into a set because the order of delivery is not
// part of what is tested. *pError receives the code that ended the search: ERROR_NO_MORE_FILES
// after a complete listing, or the reason that none began.
std::set<std::wstring> Found(const std::wstring& pattern, DWORD* pError) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found{};
  SetLastError(0);
  const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    *pError = GetLastError();
    return names;
  }
  // The opening call has already filled in the first entry, so it is taken before the next one is
  // asked for.
  do names.insert(found.cFileName);
  while (FindNextFileW(h, &found));
  *pError = GetLastError();
  // Closed after the error has been saved, since another call might replace it.
  EXPECT_TRUE(FindClose(h));
  return names;
}

}  // namespace

TEST(NativeFileApi, FindFileMatchesTheLastPartOfThePattern) {
  TempFile file(Counting(1), "a.mp3");
  const std::filesystem::path dir = file.Dir();
  // One name holds a real star, which a pattern's star must match like any other character. A.MP3
  // differs from a.mp3 in case alone and has to be a file of its own.
  for (const char* name : {"b.mp3", "ab.mp2", "c d.mp3", "a*b.mp3", "A.MP3"}) std::ofstream(dir / name).put('x');
  // A folder whose name fits the pattern is found just as a file is.
  std::filesystem::create_directory(dir / "sub.mp3");
  const std::wstring d = dir.wstring() + L"/";
  struct Case {
    std::wstring pattern;
    std::set<std::wstring> names;
    DWORD error;  // after the last name, or of a search that found none
  };
  const Case cases[] = {
      {d + L"*.mp3", {L"a.mp3", L"b.mp3", L"c d.mp3", L"a*b.mp3", L"sub.mp3"}, ERROR_NO_MORE_FILES},
      {d + L"?.mp3", {L"a.mp3", L"b.mp3"}, ERROR_NO_MORE_FILES},  // names compare case-sensitively here
      {d + L"a*", {L"a.mp3", L"ab.mp2", L"a*b.mp3"}, ERROR_NO_MORE_FILES},
      {d + L"*b*", {L"b.mp3", L"ab.mp2", L"a*b.mp3", L"sub.mp3"}, ERROR_NO_MORE_FILES},
      {d + L"c d.mp3", {L"c d.mp3"}, ERROR_NO_MORE_FILES},
      {d + L"*.mp4", {}, ERROR_FILE_NOT_FOUND},
      {d + L"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", {}, ERROR_FILE_NOT_FOUND},
      {d + L"missing/*", {}, ERROR_PATH_NOT_FOUND},
      {d, {}, ERROR_FILE_NOT_FOUND},  // no pattern at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.pattern).string());
    DWORD dwError = 0;
    EXPECT_EQ(Found(c.pattern, &dwError), c.names);
    EXPECT_EQ(dwError, c.error);
  }
  // "*" lists the folder's own entries too, as on Windows.
  DWORD dwError = 0;
  const std::set<std::wstring> all = Found(d + L"*", &dwError);
  // Seven entries were made (six files and a folder); the two dot entries bring the count to 9.
  EXPECT_TRUE(all.count(L".") == 1 && all.count(L"..") == 1 && all.size() == 9u);
  WIN32_FIND_DATAW found{};
  EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NativeFileApi, FullPathNamesAndAttributes) {
  TempFile file(Counting(1));
  const std::wstring cwd = std::filesystem::current_path().wstring();
  struct Case {
    std::wstring name, full;
  };
  const Case cases[] = {{L"/abs/x.mp3", L"/abs/x.mp3"}, {L"x.mp3", cwd + L"/x.mp3"}, {L"../y", cwd + L"/../y"}};
  for (const Case& c : cases) {
    // Asked first for the size (the terminator included), then given exactly that.
    const DWORD cch = GetFullPathNameW(c.name.c_str(), 0, nullptr, nullptr);
    // For "/abs/x.mp3", 10 characters long, the size query gives 11.
    ASSERT_EQ(cch, c.full.size() + 1);
    std::wstring full(cch, L'\0');
    // On success the result is the length without the terminator: 10 in the same example, one less
    // than the query gave.
    EXPECT_EQ(GetFullPathNameW(c.name.c_str(), cch, full.data(), nullptr), c.full.size());
    // Compared through c_str() because the string's own size still includes the terminator.
    EXPECT_EQ(full.c_str(), c.full);
    // A buffer too small returns the needed size again, so a caller tells failure by a result that
    // is not below the size it passed.
    EXPECT_EQ(GetFullPathNameW(c.name.c_str(), cch - 1, full.data(), nullptr), cch) << "one short";
  }
  EXPECT_EQ(GetFullPathNameW(L"", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(GetFileAttributesW(file.Wide().c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(file.Dir().wstring().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // A missing name gives INVALID_FILE_ATTRIBUTES, not 0, so the result must be compared before its
  // bits are tested.
  EXPECT_EQ(GetFileAttributesW((file.Dir() / "none").wstring().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The null device opens by its Windows name, and becomes a standard stream whose identity is the device's.
TEST(NativeFileApi, TheNullDeviceAsStandardInput) {
  const HANDLE hNull = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hNull, INVALID_HANDLE_VALUE);
  char byte = 0;
  // Starts at 1 so that the 0 must come from the read, which succeeds at once with the end of the
  // stream.
  DWORD cbRead = 1;
  EXPECT_TRUE(ReadFile(hNull, &byte, 1, &cbRead, nullptr));
  EXPECT_EQ(cbRead, 0u);
  ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, hNull));
  BY_HANDLE_FILE_INFORMATION device{}, input{};
  ASSERT_TRUE(GetFileInformationByHandle(hNull, &device));
  ASSERT_TRUE(GetFileInformationByHandle(GetStdHandle(STD_INPUT_HANDLE), &input));
  // The two handles are compared by volume and file index rather than by value, since the same
  // device may be reached through different handles.
  EXPECT_EQ(input.dwVolumeSerialNumber, device.dwVolumeSerialNumber);
  EXPECT_EQ(input.nFileIndexLow, device.nFileIndexLow);
  EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), FILE_TYPE_CHAR);
  // 0 is none of the standard stream identifiers, so the call is refused although the handle
  // itself is valid.
  EXPECT_FALSE(SetStdHandle(0, hNull));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(hNull));
}
