// The built Quorvel.ax loaded as a host loads it: its export list, its class object, and its
// registration into a temporary store.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "quorvel/mpeg_source_control.h"
#include "module/class_object_cases.h"
#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::test::GetClassObjectFn;
using PlainFn = HRESULT(STDAPICALLTYPE*)();

// Paths here are relative to HKEY_CLASSES_ROOT. The identifier is CLSID_MpegSourceFilter in text
// form, so the two must change together.
const std::wstring kClassKey = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";
// The filter's entry under the DirectShow filter category, which is where the mapper looks when it
// enumerates filters.
const std::wstring kMapperEntry =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";

// Widens char by char without decoding, so it is right for ASCII paths only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Loads the module directly and calls its exports by pointer, so a test can make the class factory
// without registering anything. Each test must release its objects and undo its locks before it
// ends, because TearDown expects the module to be ready to unload.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryW(Wide(QUORVEL_MODULE_PATH).c_str());
    ASSERT_NE(m_module, nullptr);
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(m_module, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<PlainFn>(GetProcAddress(m_module, "DllCanUnloadNow"));
    m_register = reinterpret_cast<PlainFn>(GetProcAddress(m_module, "DllRegisterServer"));
    m_unregister = reinterpret_cast<PlainFn>(GetProcAddress(m_module, "DllUnregisterServer"));
    ASSERT_TRUE(m_getClassObject && m_canUnloadNow && m_register && m_unregister);
  }
  void TearDown() override {
    // Asked before FreeLibrary, since the pointer leads into the module. S_OK here shows that the
    // test left no object or lock behind.
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    CoFreeUnusedLibraries();
    FreeLibrary(m_module);
  }

  // The caller owns the returned reference. A failure is recorded without stopping the test, so a
  // caller that cannot go on without a factory has to check for null.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(m_getClassObject(CLSID_MpegSourceFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  // A null name reads the key's default value. Failures come back as marker texts, so a failed
  // comparison shows whether the key or the value was absent.
  static std::wstring String(const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[1024];
    // The registry call counts bytes, not characters.
    DWORD size = sizeof text;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
  }

  // Constructed before SetUp and destroyed after TearDown, so the store is in place for as long as
  // the module is loaded by the fixture.
  quorvel::test::TempRegistry m_store;
  HMODULE m_module = nullptr;
  GetClassObjectFn m_getClassObject = nullptr;
  PlainFn m_canUnloadNow = nullptr;
  PlainFn m_register = nullptr;
  PlainFn m_unregister = nullptr;
};

TEST(ModuleExports, ExactlyTheFiveNames) {
  const std::string command = std::string("nm -D --defined-only '") + QUORVEL_MODULE_PATH + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[900];
    // Each width is one less than its buffer, leaving room for the terminator: 63 of 64, 7 of 8,
    // 899 of 900. A line with fewer than three fields is skipped.
    if (std::sscanf(line, "%63s %7s %899s", address, kind, name) == 3) names.insert(name);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  // Comparing whole sets makes an extra export fail as surely as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer", "_ZN15CVXGlobalMemObjaSERKS_"}));
}

TEST_F(Module, ClassObjectForTheFilterOnly) {
  // Differs from the filter's identifier only in the last byte, 0x28 against 0x27, so a comparison
  // that stops short of the end would be caught.
  const GUID other = {0x8718CD29, 0xCD5C, 0x421F, {0xB1, 0x9A, 0x37, 0xDC, 0x8F, 0xBA, 0x50, 0x28}};
  quorvel::test::ExpectClassObjects(m_getClassObject, {
      {"IClassFactory", CLSID_MpegSourceFilter, IID_IClassFactory, S_OK},
      {"IUnknown", CLSID_MpegSourceFilter, IID_IUnknown, S_OK},
      {"IPersist", CLSID_MpegSourceFilter, IID_IPersist, E_NOINTERFACE},
      {"another class", other, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  });
}

TEST_F(Module, FactoryMakesTheFilterAndAggregatesOnlyThroughIUnknown) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_MpegSourceFilter);
  IMpegSourceControl* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IMpegSourceControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(control->SetHighPriority(false), S_OK);
  control->Release();

  // The filter as the inner object of an outer one: only its non-delegating unknown is handed out.
  IUnknown* outer = filter;
  // The live filter serves merely as some outer unknown. COM allows an aggregated object to be
  // requested only as IUnknown, so the first call must fail and the second succeed.
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &out), E_NOINTERFACE);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  IFileSourceFilter* source = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)), S_OK);
  source->Release();  // goes to the outer object, balancing the lookup's reference on it
  // Zero shows that the inner object had this one reference alone, and that the interface released
  // above was not counted on it.
  EXPECT_EQ(inner->Release(), 0u);

  EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a filter and the factory are alive";
  filter->Release();
  // The lock has to outlive the factory that took it: with filter and factory both released, it
  // alone keeps the module in use.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "locked";
  // A new factory undoes the lock the old one took, which works because the count belongs to the
  // module and not to one factory object.
  factory = Factory();
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(Module, RegistersOnceAndUnregistersToACleanStore) {
  // The second round registers over the first. The enumeration below then has to find a single
  // entry, not two.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_EQ(String(kClassKey, nullptr), L"Vexlan File Reader Filter");
    EXPECT_EQ(String(kClassKey + L"\\InprocServer32", nullptr), Wide(QUORVEL_MODULE_PATH));
    EXPECT_EQ(String(kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  }
  EXPECT_EQ(String(kMapperEntry, L"FriendlyName"), L"Vexlan File Reader Filter");
  quorvel::platform::RegistryTree entry;
  // A copy taken while the filter is registered; the pin checks further down read from it.
  ASSERT_EQ(quorvel::platform::RegistryReadTree(HKEY_CLASSES_ROOT, kMapperEntry.c_str(), entry), ERROR_SUCCESS);

  // What the mapper lists: merit 0x00400000 and one output pin without media types.
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  IEnumMoniker* e = nullptr;
  // The merit argument is an inclusive minimum, so a filter of exactly MERIT_UNLIKELY is listed.
  // No input pin is asked for, but an output pin is.
  ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_UNLIKELY, FALSE, 0, nullptr, nullptr, nullptr, FALSE, TRUE, 0,
                                        nullptr, nullptr, nullptr),
            S_OK);
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(1, &moniker, &fetched), S_OK);
  IMoniker* second = nullptr;
  EXPECT_EQ(e->Next(1, &second, &fetched), S_FALSE) << "one entry";
  e->Release();
  IBaseFilter* filter = nullptr;
  // Binding creates the filter through its registered class, so this also proves that the
  // registered module path can be loaded.
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  filter->Release();
  moniker->Release();
  e = nullptr;
  // One above the filter's merit, 0x00400001, must leave the list empty. Together with the first
  // enumeration this pins the merit to one value.
  ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_UNLIKELY + 1, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                        FALSE, 0, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(e->Next(1, &moniker, &fetched), S_FALSE) << "nothing above its merit";
  e->Release();
  mapper->Release();
  DWORD merit = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kMapperEntry.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = sizeof merit;
  EXPECT_EQ(RegQueryValueExW(key, L"Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(merit, 0x00400000u);
  // Points into entry, which must stay unchanged while this is in use.
  const quorvel::platform::RegistryTree* pins = nullptr;
  for (const auto& k : entry.subkeys) {
    if (k.name == L"Pins") pins = &k;
  }
  ASSERT_NE(pins, nullptr);
  ASSERT_EQ(pins->subkeys.size(), 1u);
  EXPECT_TRUE(pins->subkeys[0].subkeys.empty()) << "no media types";
  DWORD flags = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (kMapperEntry + L"\\Pins\\0000").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  size = sizeof flags;
  EXPECT_EQ(RegQueryValueExW(key, L"Flags", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // Equality, not a bit test: any further pin flag would fail.
  EXPECT_EQ(flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));

  ASSERT_EQ(m_unregister(), S_OK);
  // The first group of the class identifier occurs in both the class key and the mapper entry, so
  // one search covers both.
  EXPECT_TRUE(quorvel::test::KeysContaining(L"8718CD29").empty());
  EXPECT_EQ(m_unregister(), S_OK) << "unregistering what is absent";
  CoFreeUnusedLibraries();
}

}  // namespace
