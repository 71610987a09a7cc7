// Native COM activation: class identifiers as text, built-in classes, and in-process servers found
// through the registry store, loaded, and unloaded once they say they can be.
#include <gtest/gtest.h>

#include <string>

#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::test::TempRegistry;

// Checks the platform's COM functions by their return codes, their out pointers and the number of
// servers loaded. The two text tests need no store. Each activation test opens a TempRegistry
// first, because RegisterServer and the activation calls reach the store only through the registry
// functions and never receive it as an argument. Where a server is needed, its path is written
// under the class key, and activation by class identifier must then find it. The count of loaded
// servers and the switch for built-in classes are not tied to one test, so the tests compare
// against a starting count and put back what they change.
constexpr GUID kTestClass = {0x5D2A8F31, 0x7C4E, 0x4B6A, {0x9E, 0x0D, 0x2F, 0x1B, 0x3C, 0x4D, 0x5E, 0x6F}};
constexpr GUID kFilterClass = {0x8718CD29, 0xCD5C, 0x421F, {0xB1, 0x9A, 0x37, 0xDC, 0x8F, 0xBA, 0x50, 0x27}};

// Writes the module path as the unnamed value of CLSID\{clsid}\InprocServer32. A failed ASSERT
// here ends only this helper, not the calling test, so the test goes on and fails at its own
// checks.
void RegisterServer(const GUID& clsid, const std::wstring& path) {
  wchar_t text[CHARS_IN_GUID];
  // The count includes the terminator: 38 visible characters and the null make 39.
  ASSERT_EQ(StringFromGUID2(clsid, text, CHARS_IN_GUID), CHARS_IN_GUID);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text + L"\\InprocServer32").c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and covers the terminating null: the nine characters of libm.so.6 are
  // stored as 10 * sizeof(wchar_t) bytes.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Turns each char into one wchar_t without decoding, so it holds for ASCII paths only; a two-byte
// UTF-8 letter would become two characters.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(GuidText, BracedUppercaseFormRoundTrips) {
  wchar_t text[CHARS_IN_GUID];
  EXPECT_EQ(StringFromGUID2(kFilterClass, text, CHARS_IN_GUID), 39);
  EXPECT_STREQ(text, L"{8718CD29-CD5C-421F-B19A-37DC8FBA5027}");
  // One element short leaves no room for the null, and the result is 0 rather than a cut-off text.
  EXPECT_EQ(StringFromGUID2(kFilterClass, text, CHARS_IN_GUID - 1), 0);

  GUID read{};
  // Lowercase digits are accepted on reading, although writing gives uppercase.
  EXPECT_EQ(CLSIDFromString(L"{8718cd29-cd5c-421f-b19a-37dc8fba5027}", &read), S_OK);
  EXPECT_EQ(read, kFilterClass);
  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(kTestClass, &allocated), S_OK);
  EXPECT_EQ(CLSIDFromString(allocated, &read), S_OK);
  EXPECT_EQ(read, kTestClass);
  // StringFromCLSID allocates the text with the COM task allocator and the caller owns it.
  CoTaskMemFree(allocated);

  // Each text breaks one rule: empty, no braces, no closing brace, a digit too many, a plus for a
  // hyphen, a letter beyond F, a space for the last digit.
  for (const wchar_t* bad : {L"", L"8718CD29-CD5C-421F-B19A-37DC8FBA5027", L"{8718CD29-CD5C-421F-B19A-37DC8FBA5027",
                             L"{8718CD29-CD5C-421F-B19A-37DC8FBA50270}", L"{8718CD29+CD5C-421F-B19A-37DC8FBA5027}",
                             L"{8718CD2G-CD5C-421F-B19A-37DC8FBA5027}", L"{8718CD29-CD5C-421F-B19A-37DC8FBA502 }"}) {
    // Reset for each text, so the check below shows that a rejected text leaves no partly read
    // identifier behind.
    read = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(bad, &read), CO_E_CLASSSTRING) << "for \"" << bad << '"';
    EXPECT_EQ(read, GUID_NULL);
  }
}

// Module paths reach the registry through the ANSI code page, which natively is UTF-8.
TEST(TextConversion, AnsiPathsBecomeWideText) {
  const char path[] = "/opt/caf\xC3\xA9/Quorvel.ax";
  wchar_t wide[64];
  // With no buffer the call only measures. The path has 22 bytes with its null, but the two bytes
  // of the accented letter become one character, which gives 21.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0), 21);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 64), 21);
  EXPECT_STREQ(wide, L"/opt/caf\u00e9/Quorvel.ax");
  // Twenty elements would hold the characters but not the null, so the call fails instead of
  // returning an unterminated path.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 20), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // An explicit length of 1 converts just that byte and adds no null. A byte that is not valid
  // UTF-8 becomes the replacement character and is not an error.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xFF", 1, wide, 64), 1);
  EXPECT_EQ(wide[0], static_cast<wchar_t>(0xFFFD));
  char narrow[64];
  // Three letters, two bytes for the accented one and the null make 6.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00e9", -1, narrow, 64, nullptr, nullptr), 6);
  EXPECT_STREQ(narrow, "caf\xC3\xA9");
  // Code page 1252 is refused as a parameter rather than quietly treated as UTF-8.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, path, -1, wide, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Activation, BuiltinMapperComesFirstAndRefusesAggregation) {
  TempRegistry store;
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  IFilterMapper* old = nullptr;
  EXPECT_EQ(mapper->QueryInterface(IID_IFilterMapper, reinterpret_cast<void**>(&old)), S_OK);
  old->Release();
  mapper->Release();
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                             reinterpret_cast<void**>(&old)),
            S_OK);
  old->Release();

  IUnknown* outer = reinterpret_cast<IUnknown*>(&store);  // never called
  // Starts as a non-null pointer, so the null check after the refused call proves that the call
  // cleared it.
  void* out = &store;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &out), E_NOINTERFACE);

  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&allocator)),
            S_OK);
  allocator->Release();

  // With the built-in class switched off and no server registered for it by this test, nothing is
  // left to create it from.
  quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper2, false);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, &out),
            REGDB_E_CLASSNOTREG);
  // The switch must go back on, or later activations of the mapper in this process would fail. The
  // check above is an EXPECT, so this line runs even when it fails.
  quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper2, true);
}

TEST(Activation, RegisteredServerIsLoadedOnceAndFreedWhenUnused) {
  TempRegistry store;
  RegisterServer(kTestClass, Wide(QUORVEL_TEST_SERVER));
  // Later counts are taken relative to this one, so servers already loaded by the process do not
  // matter.
  const int before = quorvel::platform::LoadedServerCount();

  IUnknown* first = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The object and the class object come from two activations but add only one loaded server.
  EXPECT_EQ(quorvel::platform::LoadedServerCount(), before + 1);

  // Held by a live object, then by a server lock.
  CoFreeUnusedLibraries();
  EXPECT_EQ(quorvel::platform::LoadedServerCount(), before + 1);
  // The lock is taken before the object is released, so there is no moment at which nothing holds
  // the server.
  factory->LockServer(TRUE);
  first->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(quorvel::platform::LoadedServerCount(), before + 1);
  // Unlocking goes through the factory, so it has to come before the factory's own release. Both
  // must precede the freeing call, since no pointer into the module may be used once it is
  // unloaded.
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(quorvel::platform::LoadedServerCount(), before);

  // Loaded again on demand.
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&first)),
            S_OK);
  first->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(quorvel::platform::LoadedServerCount(), before);
}

TEST(Activation, FailuresNameTheirCause) {
  TempRegistry store;
  const GUID unknown = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const GUID missingFile = {0x11111111, 0x2222, 0x3333, {5, 5, 5, 5, 5, 5, 5, 5}};
  const GUID noEntry = {0x11111111, 0x2222, 0x3333, {6, 6, 6, 6, 6, 6, 6, 6}};
  const GUID noServerKey = {0x11111111, 0x2222, 0x3333, {7, 7, 7, 7, 7, 7, 7, 7}};
  RegisterServer(missingFile, L"/nonexistent/Quorvel.ax");
  RegisterServer(noEntry, L"libm.so.6");  // loads, but serves no classes
  HKEY key = nullptr;
  // Made by hand because RegisterServer would also create InprocServer32. The text is noServerKey
  // written out: its eight bytes of 7 read 0707-070707070707.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-0707-070707070707}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // This class is properly registered, so its failure in the table comes from the requested
  // context alone.
  RegisterServer(kTestClass, Wide(QUORVEL_TEST_SERVER));

  struct Case {
    const char* what;
    GUID clsid;
    DWORD context;
    HRESULT expected;
  };
  const Case cases[] = {
      {"class not in the store", unknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"class key without InprocServer32", noServerKey, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"module file missing", missingFile, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"module without DllGetClassObject", noEntry, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"only out-of-process servers wanted", kTestClass, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    // Non-null before each call, so a failure that forgot to clear the pointer would show.
    void* out = &store;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  // A damaged store is named as such rather than as a missing class.
  std::FILE* f = std::fopen(store.path().c_str(), "wb");
  // Opening with "wb" has already emptied the file, so this text is now the whole store.
  // kTestClass was registered in it, yet the error must tell of the damage.
  std::fputs("garbage", f);
  std::fclose(f);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  // Lets go of servers that the cases above may have left loaded, before another test takes its
  // starting count.
  CoFreeUnusedLibraries();
}

}  // namespace
