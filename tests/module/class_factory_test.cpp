// The base classes' module logic over a table of two test classes: the class factory's creation rules,
// DllGetClassObject, DllCanUnloadNow, the entry point, and self-registration into a temporary store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baseclasses/class_factory.h"
#include "baseclasses/dll_entry.h"
#include "baseclasses/dll_setup.h"
#include "module/class_object_cases.h"
#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

// This program acts as the module under test: g_Templates and g_cTemplates are the table that
// class lookup, the entry point and registration work from. Both entries create a CTestObject,
// whose creation is steered by g_creation and whose destruction is counted in g_destroyed. The
// first class also has an init routine and setup data, the second has neither, and kOtherClass is
// left out of the table. ModuleLogic tests cover creation and lifetime; Registration tests write
// to a temporary store and read the keys back.
constexpr GUID kFirstClass = {0x6A1F0E21, 0x1111, 0x4C3B, {0x8D, 0x2E, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
constexpr GUID kSecondClass = {0x6A1F0E21, 0x2222, 0x4C3B, {0x8D, 0x2E, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61}};
constexpr GUID kOtherClass = {0x6A1F0E21, 0x3333, 0x4C3B, {0x8D, 0x2E, 0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};

// How the next creation behaves.
enum class Creation { Works, NullWithError, NullWithSuccess, ObjectWithError };
// Read by CTestObject::CreateInstance at each creation. SetUp puts it back to Works, so a failure
// mode lasts for one test at most.
Creation g_creation = Creation::Works;
int g_destroyed = 0;
// One entry per init call: the loading flag and the class id. The fixture doesn't clear it; the
// test that reads it does.
std::vector<std::pair<BOOL, GUID>> g_initCalls;

// Has two sets of IUnknown methods. Those of IPersist go to the owner, which is the outer object
// when aggregated and the object itself otherwise; the non-delegating set looks up interfaces and
// keeps the object's own count.
class CTestObject final : public CUnknown, public IPersist {
 public:
  explicit CTestObject(LPUNKNOWN pUnk) : CUnknown(L"test object", pUnk) {}
  ~CTestObject() override { ++g_destroyed; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // GetInterface adds its reference through the pointer it returns, so for an aggregated object
    // the count goes to the outer one.
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // Both templates share this class, so an object made through the second one also answers with
  // the first class id.
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    *pClassID = kFirstClass;
    return S_OK;
  }

  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    switch (g_creation) {
      case Creation::NullWithError:
        *phr = E_ACCESSDENIED;
        return nullptr;
      case Creation::NullWithSuccess:
        // Leaves phr as the caller set it, so the null pointer is the only sign of failure.
        return nullptr;
      case Creation::ObjectWithError:
        *phr = E_UNEXPECTED;
        // Goes on to build the object, so the caller receives an error together with something it
        // has to destroy.
        break;
      case Creation::Works:
        break;
    }
    return new (std::nothrow) CTestObject(pUnk);
  }
};

// Copies the class id, so the record doesn't depend on the caller's pointer. The Registration
// fixture also uses this function's address to find the module that holds the table.
void WINAPI RecordInit(BOOL bLoading, const CLSID* rclsid) { g_initCalls.emplace_back(bLoading, *rclsid); }

// An outer object that only counts what the inner one asks of it.
class COuter final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    ++calls;
    return E_NOINTERFACE;
  }
  // The object lives on a test's stack and keeps no real count: the comma expression notes the
  // call and returns a fixed number.
  STDMETHODIMP_(ULONG) AddRef() override { return ++calls, 2; }
  STDMETHODIMP_(ULONG) Release() override { return ++calls, 1; }
  int calls = 0;
};

// A writable array, because the setup structure takes the pin name as a pointer to non-const
// characters.
WCHAR g_wszPinName[] = L"Output";
// One output pin without media types, hence the zero count and the null list.
const AMOVIESETUP_PIN kPins[] = {{g_wszPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 0, nullptr}};
const AMOVIESETUP_FILTER kSetup = {&kFirstClass, L"First Test Filter", MERIT_UNLIKELY, 1, kPins};

}  // namespace

// A const object has internal linkage unless declared extern, and the base classes need to link to
// this name. For the same reason the table stands outside the unnamed namespaces.
extern const CFactoryTemplate g_Templates[] = {
    {L"First Test Filter", &kFirstClass, CTestObject::CreateInstance, RecordInit, &kSetup},
    {L"Second Test Class", &kSecondClass, CTestObject::CreateInstance, nullptr, nullptr},
};
// Must be kept equal to the number of rows above.
extern const int g_cTemplates = 2;

namespace {

class ModuleLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    g_creation = Creation::Works;
    g_destroyed = 0;
  }
  // The module's object and lock counts are global, so anything left behind would also upset the
  // tests that follow.
  void TearDown() override { EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a test left an object or a lock behind"; }

  // The caller owns the factory and must release it, or the check in TearDown fails.
  IClassFactory* Factory(const GUID& clsid) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }
};

// The two refusals stay distinct: a class missing from the table gives CLASS_E_CLASSNOTAVAILABLE,
// while a known class asked for an unsuitable interface gives E_NOINTERFACE.
TEST_F(ModuleLogic, ClassObjectsForTheTableOnly) {
  quorvel::test::ExpectClassObjects(DllGetClassObject, {
      {"factory interface", kFirstClass, IID_IClassFactory, S_OK},
      {"unknown", kSecondClass, IID_IUnknown, S_OK},
      {"any other interface", kFirstClass, IID_IPersist, E_NOINTERFACE},
      {"a class not in the table", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  });
}

TEST_F(ModuleLogic, CreateInstanceFollowsTheAggregationRules) {
  IClassFactory* factory = Factory(kFirstClass);
  COuter outer;
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
  // CTestObject does support IPersist; the refusal comes from the rule that an aggregating caller
  // may ask for IID_IUnknown only.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_destroyed, 0) << "refused before anything is created";

  // Aggregated for IID_IUnknown: the non-delegating unknown, whose lookups stay inside the object while
  // the interfaces' own IUnknown methods go to the outer object.
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  IPersist* persist = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.calls, 1) << "the lookup's AddRef went to the outer object";
  persist->AddRef();
  persist->Release();
  // One call from the lookup, one from AddRef and one from Release.
  EXPECT_EQ(outer.calls, 3);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // References taken through persist were counted by the outer object, so the inner count is still
  // the single one from creation and this call destroys the object.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);

  // Not aggregated, for an interface the object lacks: created, then destroyed by the failed lookup.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), E_NOINTERFACE);
  // One from the aggregated object above and one from the failed lookup.
  EXPECT_EQ(g_destroyed, 2);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(persist->Release(), 0u);
  factory->Release();
}

TEST_F(ModuleLogic, CreationFailuresComeBackAsTheirResult) {
  IClassFactory* factory = Factory(kFirstClass);
  struct Case {
    Creation creation;
    HRESULT expected;
    // 1 only where CreateInstance returned an object along with its error: the factory must
    // destroy it rather than leak it.
    int destroyed;
  };
  const Case cases[] = {
      {Creation::NullWithError, E_ACCESSDENIED, 0},
      {Creation::NullWithSuccess, E_OUTOFMEMORY, 0},
      {Creation::ObjectWithError, E_UNEXPECTED, 1},
  };
  for (const Case& c : cases) {
    g_creation = c.creation;
    g_destroyed = 0;
    // Starts as a non-null value, so the check below proves that each failure clears the out
    // parameter.
    void* out = &g_destroyed;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_destroyed, c.destroyed);
  }
  factory->Release();
}

TEST_F(ModuleLogic, CanUnloadOnlyWithoutObjectsAndLocks) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = Factory(kSecondClass);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the factory is an object too";
  // Locked twice here and unlocked through a second factory below: the lock count belongs to the
  // module, not to the factory that took the lock.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  // No object is alive at this point, so the two locks alone keep the module loaded.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  IClassFactory* again = Factory(kSecondClass);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(again->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // Takes off the last lock; from here on only live objects hold the module.
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the object is still alive";
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleLogic, EntryPointRecordsTheModuleAndRunsInitRoutines) {
  const HINSTANCE saved = g_hInst;
  g_initCalls.clear();
  // Its address serves as a module handle that can be told apart from the real one.
  int marker = 0;
  EXPECT_EQ(DllEntryPoint(&marker, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(g_hInst, static_cast<HINSTANCE>(&marker));
  // Thread notices succeed but run no init routine, which is why two calls are expected below, not
  // three.
  EXPECT_EQ(DllEntryPoint(&marker, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllEntryPoint(&marker, DLL_PROCESS_DETACH, nullptr), TRUE);
  ASSERT_EQ(g_initCalls.size(), 2u);  // only the first template has a routine
  EXPECT_EQ(g_initCalls[0], std::make_pair(BOOL{TRUE}, kFirstClass));
  EXPECT_EQ(g_initCalls[1], std::make_pair(BOOL{FALSE}, kFirstClass));
  g_hInst = saved;
}

// ---- self-registration ----

std::wstring KeyString(const std::wstring& path, const wchar_t* value) {
  // A null value name reads the key's default value. Missing keys and values come back as marker
  // text, so a failed comparison shows which of the two was absent.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t text[512];
  // The registry call counts in bytes, not characters.
  DWORD size = sizeof text;
  const LSTATUS status = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Returns -1 for a missing key, so an existing key without subkeys, which gives 0, can be told
// apart from it.
int SubkeyCount(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  int count = 0;
  wchar_t name[64];
  // RegEnumKeyExW replaces length with the length of the name it found. It has to be set back to
  // the full buffer before each call, or a longer name after a short one would not fit.
  for (DWORD length = 64; RegEnumKeyExW(key, count, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       length = 64) {
    ++count;
  }
  RegCloseKey(key);
  return count;
}

// Must match kFirstClass and kSecondClass digit for digit, since registration names the keys after
// the class ids in this text form.
const std::wstring kFirstKey = L"CLSID\\{6A1F0E21-1111-4C3B-8D2E-102030405060}";
const std::wstring kSecondKey = L"CLSID\\{6A1F0E21-2222-4C3B-8D2E-102030405061}";
const std::wstring kInstances = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";
const std::wstring kFirstEntry = kInstances + L"\\{6A1F0E21-1111-4C3B-8D2E-102030405060}";

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_hInst;
    // Registration names the module that holds the table: here, this test program.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&RecordInit), &g_hInst);
    char path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(g_hInst, path, MAX_PATH), 0u);
    // Widens the path byte by byte, so it equals the registered text for paths made of plain ASCII
    // characters.
    m_modulePath.assign(path, path + std::strlen(path));
  }
  // The mapper switches outlast a single test, so they are turned on again here even when a test
  // stopped at a failed assertion.
  void TearDown() override {
    quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper2, true);
    quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper, true);
    g_hInst = m_saved;
  }

  // As a member it is in place before SetUp and goes away after TearDown, so each test has a store
  // of its own.
  quorvel::test::TempRegistry m_store;
  HINSTANCE m_saved = nullptr;
  std::wstring m_modulePath;
};

TEST_F(Registration, WritesClassKeysAndOneMapperEntryThenRemovesThem) {
  // The second round registers over the first and must leave the same counts, so entries are
  // replaced, not added.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    EXPECT_EQ(KeyString(kFirstKey, nullptr), L"First Test Filter");
    EXPECT_EQ(KeyString(kFirstKey + L"\\InprocServer32", nullptr), m_modulePath);
    EXPECT_EQ(KeyString(kFirstKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_EQ(KeyString(kSecondKey, nullptr), L"Second Test Class");
    EXPECT_EQ(SubkeyCount(kInstances), 1) << "only the template with setup data, once";
    EXPECT_EQ(KeyString(kFirstEntry, L"FriendlyName"), L"First Test Filter");
    EXPECT_EQ(SubkeyCount(kFirstEntry + L"\\Pins"), 1);
  }

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(KeyExists(kFirstKey));
  EXPECT_FALSE(KeyExists(kSecondKey));
  // Zero, not -1: the entries are gone but the key that held them remains.
  EXPECT_EQ(SubkeyCount(kInstances), 0);
  // Nothing there any more: the mapper's "no such filter" and the missing keys are not failures.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

TEST_F(Registration, FallsBackToTheOlderMapper) {
  // With this class switched off, registration has to go through CLSID_FilterMapper and still
  // produce the same entry, even when repeated.
  quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper2, false);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_EQ(SubkeyCount(kInstances), 1);
  EXPECT_EQ(KeyString(kFirstEntry + L"\\Pins\\0000", L"Name"), L"Output");
  // Both names come from kPins: the pin's own name and the pin it connects to.
  EXPECT_EQ(KeyString(kFirstEntry + L"\\Pins\\0000", L"ConnectsToPin"), L"Input");
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(SubkeyCount(kInstances), 0);
  EXPECT_FALSE(KeyExists(kFirstKey));
}

TEST_F(Registration, WithoutAnyMapperTheClassKeysStayAsTheyWere) {
  quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper2, false);
  quorvel::platform::SetBuiltinClassEnabled(CLSID_FilterMapper, false);
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(KeyString(kFirstKey, nullptr), L"First Test Filter") << "registration leaves them written";
  // The two directions use opposite orders. Registering writes the class keys before it needs a
  // mapper; unregistering needs the mapper first and stops before it removes any key.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(KeyExists(kFirstKey + L"\\InprocServer32")) << "unregistration leaves them in place";
}

TEST_F(Registration, FirstFailureIsReturned) {
  // A damaged store: the first registry call fails, and with its error.
  {
    std::FILE* f = std::fopen(m_store.path().c_str(), "wb");
    std::fputs("not a store", f);
    std::fclose(f);
  }
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  // Clears the damaged store away, so the last check below speaks only of the call made with the
  // bad module handle.
  std::remove(m_store.path().c_str());

  // A module whose path can't be had.
  int notAModule = 0;
  // The address of a local is no loaded module, so asking for its path fails. TearDown restores
  // the real handle.
  g_hInst = &notAModule;
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  EXPECT_TRUE(FAILED(hr));
  // The exact code is left open; it only has to be a Win32 error wrapped as an HRESULT.
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
  EXPECT_FALSE(KeyExists(kFirstKey)) << "nothing written";
}

}  // namespace
