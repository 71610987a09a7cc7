// Loading modules by Windows names: handles, exports, paths, reference counts, and the ole32 pseudo
// module through which code finds the COM functions at run time.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/windows_api.h"

namespace {

// Each byte becomes one wide character with no decoding, so a path comes out right only if it is
// plain ASCII. The length in characters equals the length in bytes, which the truncation test
// relies on.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// realpath resolves links and dot segments, because the tests compare this string character by
// character with the name the platform reports for the loaded module.
std::wstring TestModulePath() {
  char resolved[PATH_MAX];
  EXPECT_NE(realpath(QUORVEL_TEST_MODULE_PATH, resolved), nullptr);
  return Widen(resolved);
}

// readlink writes no terminator, so one byte of the buffer is held back for it. A failure returns
// -1, which puts the terminator at index 0 and gives an empty string.
std::wstring ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  return Widen(path);
}

// The string is built from the returned length, not by searching for a terminator. A failed call
// returns 0 and so gives an empty string, which never equals a real path.
std::wstring FileNameOf(HMODULE module) {
  WCHAR name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, name, MAX_PATH * 4);
  return std::wstring(name, length);
}

using AnswerFunction = int (*)();

// The reference count goes 1, 2, 1, 0 over the two loads and two frees. The lookups in between
// must take no reference, or the last check for a null handle would fail.
TEST(ModuleLoading, LoadLookUpNameAndUnload) {
  const std::wstring path = TestModulePath();
  ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "not loaded before the test";
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);

  FARPROC proc = GetProcAddress(module, "QuorvelTestModuleAnswer");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(reinterpret_cast<AnswerFunction>(proc)(), 42);
  // Clearing the error first proves that the code read below was set by the failed lookup and is
  // not left from an earlier call.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Windows passes an ordinal as a small integer in the name pointer. The lookup has to recognise
  // it and must not read a string at address 1.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinals are not offered";

  // The handle, any address inside the module, and the module's name all name the same module.
  EXPECT_EQ(FileNameOf(module), path);
  EXPECT_EQ(FileNameOf(reinterpret_cast<HMODULE>(proc)), path);
  HMODULE fromAddress = nullptr;
  // The unchanged-refcount flag means no FreeLibrary is owed for fromAddress. Without it the count
  // would be one higher and the module would outlive the two frees at the end.
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(proc), &fromAddress));
  EXPECT_EQ(fromAddress, module);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
  EXPECT_TRUE(DisableThreadLibraryCalls(module));

  // Each load is one reference; the module goes with the last FreeLibrary.
  EXPECT_EQ(LoadLibraryW(path.c_str()), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

// Here the lookup by address omits the unchanged-refcount flag, so it takes a reference of its
// own: the count is 2 after it, 1 after freeing module and 0 after freeing held.
TEST(ModuleLoading, ReferenceFromAddressKeepsTheModule) {
  const std::wstring path = TestModulePath();
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  FARPROC proc = GetProcAddress(module, "QuorvelTestModuleAnswer");
  HMODULE held = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(proc), &held));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), module) << "still held by the reference taken from the address";
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(ModuleLoading, MainProgramAndFailures) {
  const std::wstring exe = ExecutablePath();
  EXPECT_EQ(FileNameOf(nullptr), exe);
  // The address of a function compiled into this program stands in for a handle, and must lead to
  // the executable just as a null handle does.
  EXPECT_EQ(FileNameOf(reinterpret_cast<HMODULE>(&ExecutablePath)), exe);
  EXPECT_EQ(FileNameOf(GetModuleHandleW(nullptr)), exe);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"/nonexistent/Nothing.ax"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA("/nonexistent/Nothing.ax"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"/nonexistent/Nothing.ax"), nullptr);
  WCHAR name[8];
  // 16 is an address inside no module, so the call has to fail with a length of 0 and not treat
  // the number as a pointer to its own data.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(16), name, 8), 0u);
}

// For a path of L characters, size L + 1 holds it whole and returns L. Size L holds L - 1
// characters and the terminator, and also returns L. The return value can't tell these two apart;
// only the last error does.
TEST(ModuleLoading, FileNameTruncatesAsWindowsDoes) {
  const std::wstring exe = ExecutablePath();
  const DWORD length = static_cast<DWORD>(exe.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;
  };
  const Case cases[] = {
      {length + 1, length, ERROR_SUCCESS},
      {length, length, ERROR_INSUFFICIENT_BUFFER},
      {4, 4, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    // Two spare characters make index length + 1 exist, which is the one checked for overrun in
    // the largest case, where the size is length + 1.
    std::wstring buffer(length + 2, L'#');
    // A value that no case expects shows that success, too, writes the last error, setting it to
    // ERROR_SUCCESS.
    SetLastError(12345);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
    // One place goes to the terminator: size 4 keeps 3 characters, and size length + 1 keeps them
    // all. The sizes in the table are never 0, so the subtraction can't wrap.
    const size_t kept = std::min<size_t>(length, c.size - 1);
    EXPECT_EQ(buffer.substr(0, kept), exe.substr(0, kept));
    EXPECT_EQ(buffer[kept], L'\0') << "always terminated";
    EXPECT_EQ(buffer[c.size], L'#') << "nothing written past the buffer";
  }
  char narrow[PATH_MAX];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, PATH_MAX), length);
}

using CoInitializeExFunction = HRESULT(STDAPICALLTYPE*)(LPVOID, DWORD);
using CoUninitializeFunction = void(STDAPICALLTYPE*)();

// Upper case, lower case and a missing extension must all find the pseudo module.
TEST(ModuleLoading, Ole32PseudoModuleOffersThePlatformComFunctions) {
  for (LPCWSTR name : {L"ole32.dll", L"OLE32.DLL", L"ole32"}) {
    HMODULE ole32 = LoadLibraryW(name);
    ASSERT_NE(ole32, nullptr);
    EXPECT_EQ(GetModuleHandleW(name), ole32);
    auto init = reinterpret_cast<CoInitializeExFunction>(GetProcAddress(ole32, "CoInitializeEx"));
    auto uninit = reinterpret_cast<CoUninitializeFunction>(GetProcAddress(ole32, "CoUninitialize"));
    // The export must be the very function this program links to, so that code finding it at run
    // time and code calling it directly work on the same COM state.
    ASSERT_EQ(init, &CoInitializeEx);
    ASSERT_EQ(uninit, &CoUninitialize);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(ole32, "CoTaskMemFree")), reinterpret_cast<void*>(&CoTaskMemFree));
    EXPECT_EQ(GetProcAddress(ole32, "CoNoSuchFunction"), nullptr);
    // COM is initialized per thread. A new thread for each round makes this its first
    // initialization, which gives S_OK where a repeated one would give S_FALSE, and leaves the
    // test's own thread as it was.
    std::thread([&] {
      EXPECT_EQ(init(nullptr, COINIT_MULTITHREADED), S_OK);
      uninit();
    }).join();
    EXPECT_TRUE(FreeLibrary(ole32));
  }
  EXPECT_EQ(LoadLibraryA("ole32.dll"), LoadLibraryW(L"ole32.dll"));
  // The name has to match as a whole; beginning with ole32 is not enough.
  EXPECT_EQ(LoadLibraryW(L"ole32x.dll"), nullptr);
}

}  // namespace

namespace {

using CreateEventFunction = HANDLE (*)(BOOL);
using WaitFunction = DWORD (*)(HANDLE, DWORD);

// Events made by the module's copy of the platform are set, waited on and closed by the host's copy.
TEST(ModuleLoading, EventsCrossBetweenPlatformCopies) {
  HMODULE module = LoadLibraryA(QUORVEL_PLATFORM_COPY_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<CreateEventFunction>(GetProcAddress(module, "QuorvelTestModuleCreateEvent"));
  auto wait = reinterpret_cast<WaitFunction>(GetProcAddress(module, "QuorvelTestModuleWait"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(wait, nullptr);

  // FALSE asks for an auto-reset event, and the module creates it unset. The first wait therefore
  // times out, and the successful wait after SetEvent uses the signal up, so the module's later
  // wait can end only through the setter thread.
  HANDLE theirs = create(FALSE);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(theirs));
  EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_OBJECT_0);
  std::thread setter([&] { SetEvent(theirs); });
  EXPECT_EQ(wait(theirs, 5000), WAIT_OBJECT_0) << "the module's wait sees the host's SetEvent";
  setter.join();

  // This event is manual-reset and starts set, so it is still set after the module's wait. The
  // mixed wait below would succeed at once if it were allowed, which makes its failure a real
  // refusal.
  HANDLE ours = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(wait(ours, 0), WAIT_OBJECT_0);
  HANDLE mixed[] = {ours, theirs};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED) << "one wait cannot span both copies";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(theirs));
  EXPECT_TRUE(CloseHandle(ours));
  FreeLibrary(module);
}

// The module's copy of the platform and the host's share one error slot per thread: what the module
// sets, the host takes, also after the module is gone, and the other way round; another thread sees none.
TEST(ModuleLoading, ErrorObjectsCrossBetweenPlatformCopies) {
  using SetErrorFunction = HRESULT (*)(const OLECHAR*);
  using TakeErrorFunction = HRESULT (*)(IErrorInfo**);
  // A null BSTR becomes "(none)", so a missing description can't pass for an empty one. The caller
  // owns the returned string, and SysFreeString accepts null.
  auto description = [](IErrorInfo* pInfo) {
    BSTR bstr = nullptr;
    EXPECT_EQ(pInfo->GetDescription(&bstr), S_OK);
    std::wstring text = bstr != nullptr ? std::wstring(bstr, SysStringLen(bstr)) : L"(none)";
    SysFreeString(bstr);
    return text;
  };
  HMODULE module = LoadLibraryA(QUORVEL_PLATFORM_COPY_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  auto set = reinterpret_cast<SetErrorFunction>(GetProcAddress(module, "QuorvelTestModuleSetError"));
  auto take = reinterpret_cast<TakeErrorFunction>(GetProcAddress(module, "QuorvelTestModuleTakeError"));
  ASSERT_NE(set, nullptr);
  ASSERT_NE(take, nullptr);

  ASSERT_EQ(set(L"Set by the host, then by the module."), S_OK);
  // The second call replaces the first object in the slot; the description read at the end of the
  // test must be this one.
  ASSERT_EQ(set(L"Set by the module."), S_OK);
  std::thread other([] {
    // Starting from a non-null value shows that GetErrorInfo itself writes null when the slot is
    // empty.
    IErrorInfo* pInfo = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &pInfo), S_FALSE) << "another thread's slot is its own";
    EXPECT_EQ(pInfo, nullptr);
  });
  other.join();

  ICreateErrorInfo* pCreate = nullptr;
  ASSERT_EQ(CreateErrorInfo(&pCreate), S_OK);
  ASSERT_EQ(pCreate->SetDescription(const_cast<LPOLESTR>(L"Set by the host.")), S_OK);
  IErrorInfo* pHostInfo = nullptr;
  // QueryInterface adds a reference, so the object lives on through pHostInfo after pCreate is
  // released.
  ASSERT_EQ(pCreate->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&pHostInfo)), S_OK);
  pCreate->Release();

  IErrorInfo* pInfo = nullptr;
  // This takes the module's object out of the slot and leaves pInfo owning it, which keeps it
  // alive past the unloading below.
  ASSERT_EQ(GetErrorInfo(0, &pInfo), S_OK) << "the host sees the module's object";
  ASSERT_NE(pInfo, nullptr);
  ASSERT_EQ(SetErrorInfo(0, pHostInfo), S_OK);
  // The slot holds its own reference by now, so giving up this one does not destroy the object
  // before the module takes it.
  pHostInfo->Release();
  IErrorInfo* pFromModule = nullptr;
  EXPECT_EQ(take(&pFromModule), S_OK) << "the module sees the host's object";
  ASSERT_NE(pFromModule, nullptr);
  EXPECT_EQ(description(pFromModule), L"Set by the host.");
  pFromModule->Release();
  EXPECT_EQ(take(&pFromModule), S_FALSE) << "taking an object empties the slot";

  FreeLibrary(module);
  // The call comes after FreeLibrary, so neither the object's code nor its text may depend on the
  // module still being loaded.
  EXPECT_EQ(description(pInfo), L"Set by the module.") << "the object outlives the module that set it";
  pInfo->Release();
}

}  // namespace
