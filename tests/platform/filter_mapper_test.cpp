// The native filter mapper: entries kept in the registry store, found by EnumMatchingFilters, through
// both of its interfaces.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

using quorvel::test::TempRegistry;

// The first test spells this GUID out as text in its registry path, so the two must change
// together.
constexpr GUID kSource = {0x8718CD29, 0xCD5C, 0x421F, {0xB1, 0x9A, 0x37, 0xDC, 0x8F, 0xBA, 0x50, 0x27}};
constexpr GUID kDecoder = {0xA0000001, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kRenderer = {0xA0000002, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr GUID kAnything = {0xA0000003, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};

// Each test gets its own store and its own mapper. The store is a member, so it exists before
// SetUp creates the mapper and is destroyed only after TearDown has released it.
class FilterMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&m_mapper)),
              S_OK);
  }
  void TearDown() override { m_mapper->Release(); }

  // The pins are taken by value, so rgPins points into a vector that lives until the call returns.
  // The media types that a pin refers to belong to the caller and must last as long.
  HRESULT Register(const GUID& clsid, const wchar_t* name, DWORD merit, std::vector<REGFILTERPINS> pins) {
    REGFILTER2 rf2{};
    // Version 1 selects the REGFILTERPINS form of the structure's union, which makes cPins and
    // rgPins the fields that count.
    rf2.dwVersion = 1;
    rf2.dwMerit = merit;
    rf2.cPins = static_cast<ULONG>(pins.size());
    rf2.rgPins = pins.data();
    return m_mapper->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &rf2);
  }

  // Display names of what the mapper finds, in its order.
  std::vector<std::wstring> Find(DWORD merit, BOOL inputNeeded, std::vector<GUID> inTypes, BOOL render,
                                 BOOL outputNeeded, std::vector<GUID> outTypes, BOOL exact = FALSE) {
    // Both type lists are flat, with major type and subtype in turn, so half the size is the
    // number of pairs: {MEDIATYPE_Audio, GUID_NULL} is one pair. An empty list gives 0 pairs and
    // puts no condition on the types.
    IEnumMoniker* e = nullptr;
    EXPECT_EQ(m_mapper->EnumMatchingFilters(&e, 0, exact, merit, inputNeeded, static_cast<DWORD>(inTypes.size() / 2),
                                            inTypes.data(), nullptr, nullptr, render, outputNeeded,
                                            static_cast<DWORD>(outTypes.size() / 2), outTypes.data(), nullptr,
                                            nullptr),
              S_OK);
    std::vector<std::wstring> names;
    if (e == nullptr) return names;
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    // Next returns S_FALSE when no moniker is left, which ends the loop. The name and the moniker
    // belong to the caller, and the name is copied into the vector before its memory is freed.
    while (e->Next(1, &moniker, &fetched) == S_OK) {
      LPOLESTR name = nullptr;
      EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
      names.emplace_back(name);
      CoTaskMemFree(name);
      moniker->Release();
    }
    e->Release();
    return names;
  }

  // Builds the display name that the mapper gives an entry: the filter category's GUID, a
  // backslash, then the filter's own GUID in braces. Register passes no category, and this is the
  // one such entries end up in. Comparing these names identifies a filter by class, whatever its
  // friendly name.
  static std::wstring Entry(const GUID& clsid) {
    wchar_t text[CHARS_IN_GUID];
    StringFromGUID2(clsid, text, CHARS_IN_GUID);
    return std::wstring(L"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\") + text;
  }

  TempRegistry m_store;
  IFilterMapper2* m_mapper = nullptr;
};

// The parameters come as output, then rendered, while REGFILTERPINS stores rendered first, so the
// two are swapped here on purpose. The types pointer is stored as it is, so the array must outlive
// the registration.
REGFILTERPINS Pin(const wchar_t* name, BOOL output, BOOL rendered, const REGPINTYPES* types, UINT count) {
  return REGFILTERPINS{const_cast<LPWSTR>(name), rendered, output, FALSE, FALSE, &CLSID_NULL, L"", count, types};
}

TEST_F(FilterMapper, EntryIsKeptInTheStoreAndReplacedNotDuplicated) {
  const REGFILTERPINS output = {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 0,
                                nullptr};
  ASSERT_EQ(Register(kSource, L"Vexlan File Reader Filter", MERIT_UNLIKELY, {output}), S_OK);
  // The same registration again must overwrite the entry. The single name found below and the
  // single pin key further down would both be doubled otherwise.
  ASSERT_EQ(Register(kSource, L"Vexlan File Reader Filter", MERIT_UNLIKELY, {output}), S_OK);

  // The merit bound is inclusive: an entry of exactly MERIT_UNLIKELY is found when that value is
  // asked for and missed when one more is asked for.
  EXPECT_EQ(Find(MERIT_UNLIKELY, FALSE, {}, FALSE, TRUE, {}), std::vector<std::wstring>{Entry(kSource)});
  EXPECT_TRUE(Find(MERIT_UNLIKELY + 1, FALSE, {}, FALSE, FALSE, {}).empty());
  EXPECT_TRUE(Find(0, TRUE, {}, FALSE, FALSE, {}).empty());  // it has no input pin

  // An entry is a key under its category's Instance key, named by the filter's class. The last
  // part is kSource as text.
  const std::wstring base = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t name[64];
  DWORD size = sizeof name;
  ASSERT_EQ(RegQueryValueExW(key, L"FriendlyName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Vexlan File Reader Filter");
  DWORD merit = 0;
  // The size goes in as the buffer's capacity in bytes and comes back as the length of the data,
  // so it is set again before each query.
  size = sizeof merit;
  ASSERT_EQ(RegQueryValueExW(key, L"Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  EXPECT_EQ(merit, 0x00400000u);
  RegCloseKey(key);
  HKEY pins = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (base + L"\\Pins").c_str(), 0, KEY_READ, &pins), ERROR_SUCCESS);
  DWORD length = 64;
  EXPECT_EQ(RegEnumKeyExW(pins, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // RegEnumKeyExW counts in characters and overwrites the length with that of the name it found, 4
  // for "0000". The capacity therefore has to be restored before the next call. Finding nothing at
  // index 1 shows that the second registration added no pin.
  length = 64;
  EXPECT_EQ(RegEnumKeyExW(pins, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(pins);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (base + L"\\Pins\\0000").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD flags = 0;
  size = sizeof flags;
  ASSERT_EQ(RegQueryValueExW(key, L"Flags", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size), ERROR_SUCCESS);
  // Equality, not a bit test: the rendered, zero and many flags must be clear as well.
  EXPECT_EQ(flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
  RegCloseKey(key);

  EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kSource), S_OK);
  // The first call removed the entry, so the second has nothing to delete and says so with the
  // Win32 error wrapped in an HRESULT: 0x80070000 plus error 2.
  EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kSource), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
  EXPECT_TRUE(Find(0, FALSE, {}, FALSE, FALSE, {}).empty());
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilterMapper, MatchesByDirectionTypesRenderingAndMerit) {
  // The four filters are registered in an order that differs from their merit order, so the
  // expected lists prove that the mapper sorts. MERIT_DO_NOT_USE is below MERIT_UNLIKELY, which
  // puts kAnything last, but it is still found when the bound is 0.
  const REGPINTYPES mpegAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload};
  const REGPINTYPES pcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
  const REGPINTYPES anyType = {&GUID_NULL, &GUID_NULL};
  ASSERT_EQ(Register(kSource, L"source", MERIT_UNLIKELY, {Pin(L"Output", TRUE, FALSE, nullptr, 0)}), S_OK);
  ASSERT_EQ(Register(kDecoder, L"decoder", MERIT_NORMAL,
                     {Pin(L"In", FALSE, FALSE, &mpegAudio, 1), Pin(L"Out", TRUE, FALSE, &pcm, 1)}),
            S_OK);
  ASSERT_EQ(Register(kRenderer, L"renderer", MERIT_PREFERRED, {Pin(L"In", FALSE, TRUE, &pcm, 1)}), S_OK);
  ASSERT_EQ(Register(kAnything, L"anything", MERIT_DO_NOT_USE, {Pin(L"In", FALSE, FALSE, &anyType, 1)}), S_OK);

  struct Case {
    const char* what;
    DWORD merit;
    BOOL inputNeeded;
    std::vector<GUID> inTypes;
    BOOL render;
    BOOL outputNeeded;
    std::vector<GUID> outTypes;
    // When set, a wildcard in a registered pin no longer matches a definite type, so kAnything
    // drops out of the MPEG query. A wildcard in the request still works: audio with GUID_NULL
    // finds both the renderer and the decoder.
    BOOL exact;
    std::vector<GUID> expected;  // by descending merit
  };
  // With both directions asked for, one filter has to meet both: only kDecoder takes MPEG and
  // gives PCM. In the last row kSource has an output pin but registered no types for it, so an
  // exact query for a stream finds nothing.
  const std::vector<Case> cases = {
      {"everything, by merit", 0, FALSE, {}, FALSE, FALSE, {}, FALSE, {kRenderer, kDecoder, kSource, kAnything}},
      {"merit at least normal", MERIT_NORMAL, FALSE, {}, FALSE, FALSE, {}, FALSE, {kRenderer, kDecoder}},
      {"an input pin", 0, TRUE, {}, FALSE, FALSE, {}, FALSE, {kRenderer, kDecoder, kAnything}},
      {"takes MPEG audio", 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}, FALSE, FALSE, {}, FALSE,
       {kDecoder, kAnything}},
      {"takes MPEG audio, exactly", 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}, FALSE, FALSE, {}, TRUE,
       {kDecoder}},
      {"takes any audio", 0, TRUE, {MEDIATYPE_Audio, GUID_NULL}, FALSE, FALSE, {}, TRUE, {kRenderer, kDecoder}},
      {"renders PCM", 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, TRUE, FALSE, {}, FALSE, {kRenderer}},
      {"MPEG in, PCM out", 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}, FALSE, TRUE,
       {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, FALSE, {kDecoder}},
      {"an output pin", 0, FALSE, {}, FALSE, TRUE, {}, FALSE, {kDecoder, kSource}},
      {"gives a stream, exactly", 0, FALSE, {}, FALSE, TRUE, {MEDIATYPE_Stream, GUID_NULL}, TRUE, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> expected;
    for (const GUID& clsid : c.expected) expected.push_back(Entry(clsid));
    EXPECT_EQ(Find(c.merit, c.inputNeeded, c.inTypes, c.render, c.outputNeeded, c.outTypes, c.exact), expected)
        << c.what;
  }
}

TEST_F(FilterMapper, TheOlderInterfaceSharesTheEntries) {
  IFilterMapper* old = nullptr;
  ASSERT_EQ(m_mapper->QueryInterface(IID_IFilterMapper, reinterpret_cast<void**>(&old)), S_OK);
  // Before the filter exists, both removing it and adding a pin to it fail. The older interface
  // builds an entry step by step: filter first, then pin, then the pin's types.
  EXPECT_EQ(old->UnregisterFilter(kSource), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(old->RegisterPin(kSource, L"Output", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, L"Input"),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(old->RegisterFilter(kSource, L"Vexlan File Reader Filter", MERIT_UNLIKELY), S_OK);
  ASSERT_EQ(old->RegisterPin(kSource, L"Output", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, L"Input"), S_OK);
  ASSERT_EQ(old->RegisterPinType(kSource, L"Output", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload), S_OK);
  // Types are attached to a pin by its name, so a name that wasn't registered is refused.
  EXPECT_EQ(old->RegisterPinType(kSource, L"Missing", MEDIATYPE_Audio, GUID_NULL),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // The entry was built through the old interface and is read here through the new one, with an
  // exact type match, so the pin and its type both reached the shared store.
  EXPECT_EQ(Find(0, FALSE, {}, FALSE, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}, TRUE),
            std::vector<std::wstring>{Entry(kSource)});

  IEnumRegFilters* e = nullptr;
  ASSERT_EQ(old->EnumMatchingFilters(&e, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio, GUID_NULL), S_OK);
  REGFILTER* found[2] = {};
  ULONG fetched = 0;
  // Two entries are asked for and one exists, so S_FALSE comes with a count of 1. The count is
  // asserted before found[0] is used.
  EXPECT_EQ(e->Next(2, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(found[0]->Clsid, kSource);
  EXPECT_STREQ(found[0]->Name, L"Vexlan File Reader Filter");
  // One free releases the entry. Name gets none of its own, so it must be read before this.
  CoTaskMemFree(found[0]);
  e->Release();

  // The filter outlives its pin: it no longer answers a query for an output pin, yet it can still
  // be unregistered afterwards.
  EXPECT_EQ(old->UnregisterPin(kSource, L"Output"), S_OK);
  EXPECT_TRUE(Find(0, FALSE, {}, FALSE, TRUE, {}).empty());
  EXPECT_EQ(old->UnregisterFilter(kSource), S_OK);
  old->Release();
}

TEST_F(FilterMapper, MonikerCreatesTheFilterByItsClass) {
  ASSERT_EQ(Register(kSource, L"source", MERIT_UNLIKELY, {Pin(L"Output", TRUE, FALSE, nullptr, 0)}), S_OK);
  IEnumMoniker* e = nullptr;
  ASSERT_EQ(m_mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                          nullptr, nullptr, nullptr),
            S_OK);
  IMoniker* moniker = nullptr;
  ASSERT_EQ(e->Next(1, &moniker, nullptr), S_OK);
  // The same variable is passed again and the moniker from the first call is used below, so a Next
  // that finds nothing must leave it alone.
  EXPECT_EQ(e->Next(1, &moniker, nullptr), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  // After Reset one entry lies ahead, so skipping two runs past the end and gives S_FALSE.
  EXPECT_EQ(e->Skip(2), S_FALSE);
  e->Release();
  // The filter's class isn't registered as a server in this store, so binding reports just that.
  void* filter = &m_store;
  // The result pointer starts out non-null, so the null check below shows that a failed bind
  // clears it.
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &filter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(filter, nullptr);
  moniker->Release();
}

}  // namespace
