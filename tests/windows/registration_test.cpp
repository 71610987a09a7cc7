// regsvr32 against the real registry and the real filter mapper. The tests run in order and leave the
// module registered, so that the graph suites (which need it) can run after this one.
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/win_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvel::wintest {
namespace {

const wchar_t kClassKey[] = L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";
const wchar_t kFilterName[] = L"Vexlan File Reader Filter";
// Where the filter mapper keeps the entries of its default category.
const wchar_t kMapperInstanceKey[] =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";

bool KeyExists(const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value of the key, or an empty vector when the key or the value is missing.
std::vector<BYTE> ReadValue(const std::wstring& path, const wchar_t* name, DWORD* type_out = nullptr) {
  HKEY key;
  std::vector<BYTE> data;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return data;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    data.resize(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) data.clear();
    data.resize(size);
  }
  RegCloseKey(key);
  if (type_out) *type_out = type;
  return data;
}

std::wstring ReadString(const std::wstring& path, const wchar_t* name) {
  DWORD type = 0;
  std::vector<BYTE> data = ReadValue(path, name, &type);
  if (data.empty() || type != REG_SZ) return L"<missing>";
  std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  while (!s.empty() && s.back() == L'\0') s.pop_back();
  return s;
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = towlower(c);
  return s;
}

struct MapperEntry {
  std::wstring name;
  CLSID clsid;
};

// The mapper's entries at or above a merit; with input_needed only those with an input pin. (An output
// pin is not asked for: this mapper matches an output only by its media types, and ours registers none.)
std::vector<MapperEntry> MatchingFilters(DWORD merit, bool input_needed) {
  std::vector<MapperEntry> found;
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper)))) {
    ADD_FAILURE() << "no filter mapper";
    return found;
  }
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, input_needed, 0, nullptr, nullptr, nullptr,
                                           FALSE, FALSE, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(hr, S_OK);
  if (SUCCEEDED(hr) && monikers) {
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
        MapperEntry entry{};
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) entry.name = v.bstrVal;
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) CLSIDFromString(v.bstrVal, &entry.clsid);
        VariantClear(&v);
        found.push_back(entry);
        bag->Release();
      }
      moniker->Release();
    }
    monikers->Release();
  }
  mapper->Release();
  return found;
}

int CountOurs(const std::vector<MapperEntry>& entries) {
  int n = 0;
  for (const MapperEntry& e : entries) n += e.clsid == CLSID_MpegSourceFilter ? 1 : 0;
  return n;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  static int Regsvr32(const wchar_t* options) {
    return RunProcess(L"regsvr32.exe " + std::wstring(options) + L" \"" + ModulePath() + L"\"");
  }

  // The mapper's stored data for our entry: a header of version, merit, pin count and a reserved word,
  // then one record per pin that opens with its tag ("0pi3" for the first), its flags and its instance,
  // media type and medium counts.
  static void ExpectMapperData() {
    std::vector<BYTE> blob = ReadValue(kMapperInstanceKey, L"FilterData");
    ASSERT_GE(blob.size(), 40u);
    DWORD header[4];
    std::memcpy(header, blob.data(), sizeof header);
    EXPECT_EQ(header[1], 0x00400000u) << "merit";
    EXPECT_EQ(header[2], 1u) << "pins";
    EXPECT_EQ(std::memcmp(blob.data() + 16, "0pi3", 4), 0);
    DWORD pin[5];
    std::memcpy(pin, blob.data() + 20, sizeof pin);
    EXPECT_EQ(pin[0], static_cast<DWORD>(REG_PINFLAG_B_OUTPUT)) << "an output pin, not rendered, not zero, not many";
    EXPECT_EQ(pin[2], 0u) << "no media types";
    EXPECT_EQ(ReadString(kMapperInstanceKey, L"FriendlyName"), kFilterName);
  }
};

TEST_F(Registration, RegisterWritesTheClassKeyAndTheMapperEntry) {
  ASSERT_EQ(Regsvr32(L"/s"), 0);

  EXPECT_EQ(ReadString(kClassKey, nullptr), kFilterName);
  const std::wstring inproc = std::wstring(kClassKey) + L"\\InprocServer32";
  EXPECT_EQ(Lower(ReadString(inproc, nullptr)), Lower(ModulePath()));
  EXPECT_EQ(ReadString(inproc, L"ThreadingModel"), L"Both");

  ExpectMapperData();
  // Listed at its merit and not above it, and never when an input pin is asked for.
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY, false)), 1);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY + 1, false)), 0);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY, true)), 0);
  for (const MapperEntry& e : MatchingFilters(MERIT_UNLIKELY, false)) {
    if (e.clsid == CLSID_MpegSourceFilter) {
      EXPECT_EQ(e.name, kFilterName);
    }
  }
}

TEST_F(Registration, RegisteringTwiceLeavesOneEntry) {
  ASSERT_EQ(Regsvr32(L"/s"), 0);
  ASSERT_EQ(Regsvr32(L"/s"), 0);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY, false)), 1);
  ExpectMapperData();
}

TEST_F(Registration, UnregisterRemovesBothAndIsHarmlessWhenRepeated) {
  ASSERT_EQ(Regsvr32(L"/s"), 0);
  ASSERT_EQ(Regsvr32(L"/u /s"), 0);
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists(kMapperInstanceKey));
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY, false)), 0);
  IUnknown* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);

  // Nothing left to remove: the mapper's "no such filter" counts as done.
  EXPECT_EQ(Regsvr32(L"/u /s"), 0);
}

// From here on the module stays registered, for the suites that create the filter by its class.
TEST_F(Registration, RegisteringAgainRestoresEverything) {
  ASSERT_EQ(Regsvr32(L"/s"), 0);
  EXPECT_EQ(ReadString(kClassKey, nullptr), kFilterName);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_UNLIKELY, false)), 1);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  filter->Release();
}

// The runtime asks the module through DllCanUnloadNow: it stays while a filter lives and goes after.
TEST_F(Registration, TheRuntimeUnloadsTheModuleOnceNothingOfItLives) {
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_NE(GetModuleHandleW(L"Quorvel.ax"), nullptr);
  filter->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(GetModuleHandleW(L"Quorvel.ax"), nullptr);
}

}  // namespace
}  // namespace quorvel::wintest
