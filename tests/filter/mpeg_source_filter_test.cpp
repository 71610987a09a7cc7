// The filter object: interface lookup, aggregation, Load and what each outcome leaves behind,
// GetCurFile, and the control interface.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "filter_test_support.h"

namespace quorvel::test {
namespace {

// The duration that ControlFlagsAndSetDuration expects from the pin when keep-stop was switched on
// before the Load.
constexpr REFERENCE_TIME kNoDuration = 0x3FFFFFFFFFFFFFFF;

// An owning copy of what IFileSourceFilter::GetCurFile hands out, so that a test has nothing to
// free. nameNull keeps a null name apart from an empty one, since both leave the string empty.
struct CurFile {
  std::wstring name;
  bool nameNull = false;
  CMediaType type;
};

// Copies the name and the type into owning objects before freeing the originals. The checks are
// EXPECT because an ASSERT cannot be used in a function that returns a value.
CurFile GetCurFile(IBaseFilter* pFilter) {
  CurFile result;
  LPOLESTR pszName = nullptr;
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(FileSource(pFilter)->GetCurFile(&pszName, &mt), S_OK);
  result.nameNull = pszName == nullptr;
  if (pszName != nullptr) result.name = pszName;
  CoTaskMemFree(pszName);
  // The assignment copies the format block as well, so it has to come before FreeMediaType
  // releases the block that mt points to.
  result.type = mt;
  FreeMediaType(mt);
  return result;
}

// Asks the pin itself, not the filter, because the filter refuses IMediaSeeking. The result is in
// units of 100 ns, so 10000000 is one second.
REFERENCE_TIME PinDuration(IPin* pPin) {
  ComPtr<IMediaSeeking> seeking;
  EXPECT_EQ(pPin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  REFERENCE_TIME rt = 0;
  EXPECT_EQ(seeking->GetDuration(&rt), S_OK);
  return rt;
}

// Counts with a fresh enumerator on each call, so the result is the present pin list. The ComPtr
// inside the loop releases each pin before the next one is fetched, and any answer other than S_OK
// ends the walk.
int PinCount(IBaseFilter* pFilter) {
  ComPtr<IEnumPins> pins;
  EXPECT_EQ(pFilter->EnumPins(pins.Put()), S_OK);
  int count = 0;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.Put(), &fetched) != S_OK) break;
    ++count;
  }
  return count;
}

TEST(MpegSourceFilter, AnswersItsInterfacesAndNoOthers) {
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"IFileSourceFilter", &IID_IFileSourceFilter, S_OK},
      {"IMpegSourceControl", &IID_IMpegSourceControl, S_OK},
      {"IBaseFilter", &IID_IBaseFilter, S_OK},
      {"IMediaFilter", &IID_IMediaFilter, S_OK},
      {"IPersist", &IID_IPersist, S_OK},
      {"IAMovieSetup", &IID_IAMovieSetup, S_OK},
      {"IUnknown", &IID_IUnknown, S_OK},
      {"IMediaSeeking", &IID_IMediaSeeking, E_NOINTERFACE},
      {"IPin", &IID_IPin, E_NOINTERFACE},
      {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE},
  };
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IUnknown> identity;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null junk value, so the null check on a refusal proves that QueryInterface
    // cleared the pointer itself.
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(filter->QueryInterface(*c.iid, &pv), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(pv, nullptr);
      continue;
    }
    ASSERT_NE(pv, nullptr);
    // The cast from void* is valid for each interface in the table, because a COM interface begins
    // with the methods of IUnknown.
    auto* pUnknown = static_cast<IUnknown*>(pv);
    // Every interface leads back to the same object.
    ComPtr<IUnknown> back;
    EXPECT_EQ(pUnknown->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
    // Gives back the reference from the QueryInterface above, which a raw pointer does not release
    // by itself.
    pUnknown->Release();
  }
  EXPECT_EQ(filter->QueryInterface(IID_IFileSourceFilter, nullptr), E_POINTER);

  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_MpegSourceFilter));
}

// An outer object that counts the references the filter's interfaces take on it.
class Outer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    ++m_queries;
    // The outer object must answer IUnknown itself, since under aggregation it is the identity of
    // the whole. The other interfaces come from the inner object.
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // This has to be the non-delegating lookup. The inner object's ordinary QueryInterface
    // forwards to the outer object, so calling it here would recurse without end.
    return m_pInner->NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  // Reaching zero deletes nothing, because the object lives on the test's stack. The count is
  // there to be compared.
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

  // Must be set before any interface other than IUnknown is asked for, because QueryInterface uses
  // it unchecked.
  CUnknown* m_pInner = nullptr;
  // Starts at 1 for the test itself, so one interface handed out makes it 2 and releasing that
  // interface brings it back to 1.
  ULONG m_refs = 1;
  int m_queries = 0;
};

TEST(MpegSourceFilter, AggregatedInterfacesForwardToTheOuterObject) {
  Outer outer;
  HRESULT hr = S_OK;
  outer.m_pInner = CMpegSourceFilter::CreateInstance(&outer, &hr);
  ASSERT_NE(outer.m_pInner, nullptr);
  // A CUnknown starts with a count of zero, so this reference is what keeps the inner object
  // alive. It is taken on the inner count, since an ordinary AddRef would land on the outer
  // object, and the NonDelegatingRelease at the end matches it.
  outer.m_pInner->NonDelegatingAddRef();

  void* pv = nullptr;
  ASSERT_EQ(outer.m_pInner->NonDelegatingQueryInterface(IID_IMpegSourceControl, &pv), S_OK);
  // The void pointer holds exactly the interface that was asked for, so it may be cast to that
  // type and to no sibling interface.
  auto* pControl = static_cast<IMpegSourceControl*>(pv);
  EXPECT_EQ(outer.m_refs, 2u) << "the reference is counted on the outer object";

  ComPtr<IUnknown> viaInterface;
  // Taken just before the call, so the difference of one shows that the interface passed the
  // question on to the outer object.
  const int queriesBefore = outer.m_queries;
  EXPECT_EQ(pControl->QueryInterface(IID_IUnknown, viaInterface.PutVoid()), S_OK);
  EXPECT_EQ(viaInterface.Get(), static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.m_queries, queriesBefore + 1);
  // Drops the reference on the outer object now, so that the final count of 1 accounts for the
  // interfaces alone.
  viaInterface.Reset();

  // The outer object reaches the filter's interfaces through its own lookup.
  ComPtr<IFileSourceFilter> source;
  EXPECT_EQ(outer.QueryInterface(IID_IFileSourceFilter, source.PutVoid()), S_OK);
  source.Reset();

  pControl->Release();
  EXPECT_EQ(outer.m_refs, 1u);
  // Comes last, after the interfaces are released: it gives up the inner object's own reference
  // while the outer object still exists.
  outer.m_pInner->NonDelegatingRelease();
}

TEST(MpegSourceFilter, NewFilterHasNoPinNoNameAndNoType) {
  ComPtr<IBaseFilter> filter = NewFilter();
  EXPECT_EQ(PinCount(filter.Get()), 0);
  ComPtr<IPin> pin;
  // "1" is the id the output pin has once a file is loaded, so a miss here shows that no pin
  // exists yet.
  EXPECT_EQ(filter->FindPin(L"1", pin.Put()), VFW_E_NOT_FOUND);

  const CurFile cur = GetCurFile(filter.Get());
  // Before a Load the call succeeds and gives an allocated empty string, so a caller may read the
  // name without a null check.
  EXPECT_FALSE(cur.nameNull);
  EXPECT_EQ(cur.name, L"");
  EXPECT_TRUE(IsEqualGUID(cur.type.majortype, GUID_NULL));
  EXPECT_EQ(cur.type.cbFormat, 0u);

  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.PutVoid()), S_OK);
  // S_FALSE is a success code, so a caller that tests the result with SUCCEEDED does not take this
  // for a failure.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

// The description of this thread's error object, taken from it, or "(no error object)".
std::wstring TakeErrorDescription() {
  IErrorInfo* pInfo = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so a second call finds none
  // until another is set. The reference now belongs to this function, which releases it at the
  // end.
  if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return L"(no error object)";
  BSTR bstr = nullptr;
  // The text is copied into the wstring before the BSTR is freed. SysFreeString accepts null, so
  // the path without a description needs no branch of its own.
  std::wstring text = SUCCEEDED(pInfo->GetDescription(&bstr)) && bstr != nullptr ? bstr : L"(no description)";
  SysFreeString(bstr);
  GUID guid = GUID_NULL;
  if (FAILED(pInfo->GetGUID(&guid)) || !IsEqualGUID(guid, IID_IFileSourceFilter)) text += L" (not for IFileSourceFilter)";
  pInfo->Release();
  return text;
}

TEST(MpegSourceFilter, AnswersForErrorObjectsOfItsLoadOnly) {
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(filter->QueryInterface(IID_ISupportErrorInfo, support.PutVoid()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFileSourceFilter), S_OK);
  // S_FALSE means that error objects on the thread do not come from this interface, so a host
  // should not read one after such a call fails.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IBaseFilter), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IMpegSourceControl), S_FALSE);
}

TEST(MpegSourceFilter, LoadOutcomesAndWhatTheyLeaveBehind) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  WriteBytes(dir / "text.txt", std::vector<std::uint8_t>(5000, 'x'));
  CMediaType pcm = PcmType(44100, 2, 16);
  CMediaType layer3 = TypeOf(MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx);
  CMediaType pcmNoBlock = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  CMediaType pcmShortBlock = PcmType(44100, 2, 16);
  // One byte less than the 18 of a WAVEFORMATEX. The allocated block keeps its size and just the
  // announced length shrinks, so the case tests the length check.
  pcmShortBlock.cbFormat = 17;
  // The file calls take names to 32767 characters ("\\?\" names); none of these exists.
  const std::wstring shortest(MAX_PATH - 1, L'n');
  // MAX_PATH counts the terminating null, so 259 characters is the longest name that fits and 260
  // is the first that does not. Both are expected to get as far as opening the file.
  const std::wstring pastMaxPath(MAX_PATH, L'n');
  const std::wstring longest(32767, L'n');
  // One character over the limit, so it is refused as an argument with E_INVALIDARG, while the
  // name of 32767 characters fails with E_FAIL on opening.
  const std::wstring tooLong(32768, L'n');

  struct Case {
    const char* name;
    std::wstring file;  // empty: a null name
    const AM_MEDIA_TYPE* pmt;
    HRESULT expected;
    const wchar_t* pszWhy;  // how the error object's description begins (null: no error object)
  };
  const Case cases[] = {
      {"null name", L"", nullptr, S_OK, nullptr},
      {"missing file", Wide(dir / "none.mp3"), nullptr, E_FAIL, L"Cannot open the file: "},
      {"no frame pair", Wide(dir / "text.txt"), nullptr, E_FAIL,
       L"No MPEG audio stream found: no MPEG audio frame pair in the first 5000 bytes."},
      {"PCM type without format block", Wide(dir / "a.mp3"), &pcmNoBlock, E_INVALIDARG,
       L"The PCM media type carries no whole WAVEFORMATEX format block."},
      {"PCM type with 17-byte block", Wide(dir / "a.mp3"), &pcmShortBlock, E_INVALIDARG,
       L"The PCM media type carries no whole WAVEFORMATEX format block."},
      {"name of MAX_PATH - 1 characters", shortest, nullptr, E_FAIL, L"Cannot open the file: "},
      {"name of MAX_PATH characters", pastMaxPath, nullptr, E_FAIL, L"Cannot open the file: "},
      {"name of 32767 characters", longest, nullptr, E_FAIL, L"Cannot open the file: "},
      {"name of 32768 characters", tooLong, nullptr, E_INVALIDARG, L"The file name has more than 32767 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, since a filter that has loaded a file refuses the next Load and
    // would hide the outcome under test.
    ComPtr<IBaseFilter> filter = NewFilter();
    // A pin enumerator made before the Load still sees the filter as it was: in sync, and empty.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
    // Clears what an earlier case may have left on this thread. Without it the null-name case,
    // which expects no error object, could pick up an old one.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(FileSource(filter.Get())->Load(c.file.empty() ? nullptr : c.file.c_str(), c.pmt),
              c.expected);
    // Taken straight after the Load, before further calls on the filter could replace the thread's
    // error object.
    const std::wstring why = TakeErrorDescription();
    if (c.pszWhy == nullptr) {
      EXPECT_EQ(why, L"(no error object)");
    } else {
      // rfind with position 0 can match at the very beginning or not at all, so this is a prefix
      // test that allows a reason to follow.
      EXPECT_EQ(why.rfind(c.pszWhy, 0), 0u) << why;
      if (why.ends_with(L": ")) ADD_FAILURE() << "no reason after the colon: " << why;
      // An expected text that ends in a space announces a reason from the system. "Cannot open the
      // file: " has 22 characters, so the whole description must have more than 23. The length
      // test guards the index against an empty text.
      if (std::wcslen(c.pszWhy) > 0 && c.pszWhy[std::wcslen(c.pszWhy) - 1] == L' ') {
        EXPECT_GT(why.size(), std::wcslen(c.pszWhy) + 1) << "the system's reason follows: " << why;
      }
    }
    IPin* pPin = nullptr;
    // An enumerator whose filter has changed its pins answers VFW_E_ENUM_OUT_OF_SYNC. S_FALSE
    // therefore says two things: the pin list has no new version, and it is empty.
    EXPECT_EQ(pins->Next(1, &pPin, nullptr), S_FALSE) << "the pin list changed under the enumerator";
    EXPECT_EQ(pPin, nullptr);
    EXPECT_EQ(PinCount(filter.Get()), 0);
    const CurFile cur = GetCurFile(filter.Get());
    EXPECT_EQ(cur.name, L"");
    EXPECT_TRUE(IsEqualGUID(cur.type.majortype, GUID_NULL));
  }
  {
    // A failed analysis leaves the file closed.
    ComPtr<IBaseFilter> filter = NewFilter();
    EXPECT_EQ(FileSource(filter.Get())->Load(Wide(dir / "text.txt").c_str(), nullptr), E_FAIL);
    EXPECT_TRUE(std::filesystem::remove(dir / "text.txt"));
    // Written again because the PCM and Layer III blocks below load the same file.
    WriteBytes(dir / "text.txt", std::vector<std::uint8_t>(5000, 'x'));
  }

  // A name past MAX_PATH loads, and GetCurFile gives it back whole.
  {
    // Each round adds a separator and 100 characters until the path has at least 520, twice
    // MAX_PATH. Several directories are needed because a single path component is limited to 255
    // characters.
    std::filesystem::path deep = dir.path();
    while (deep.native().size() < 2 * MAX_PATH) deep /= std::string(100, 'd');
    std::filesystem::create_directories(deep);
    WriteFrames(deep / "a.mp3", kMpeg1L3_128k_44100, 40);
    ComPtr<IBaseFilter> filter = LoadedFilter(deep / "a.mp3");
    EXPECT_EQ(PinCount(filter.Get()), 1);
    EXPECT_EQ(GetCurFile(filter.Get()).name, Wide(deep / "a.mp3"));
  }
  // A file that is not MPEG loads as PCM when the host says it is PCM, without any frame search.
  {
    ComPtr<IBaseFilter> filter = LoadedFilter(dir / "text.txt", &pcm);
    EXPECT_EQ(PinCount(filter.Get()), 1);
    const CurFile cur = GetCurFile(filter.Get());
    EXPECT_EQ(cur.name, Wide(dir / "text.txt"));
    EXPECT_TRUE(cur.type == pcm) << "a copy of the given type, format block included";
  }
  // Any other given type is kept as given and leaves the reader searching for MPEG frames.
  {
    ComPtr<IBaseFilter> filter = NewFilter();
    // The same type is used on two files: the text file fails because a frame search still takes
    // place, and the MPEG file loads.
    EXPECT_EQ(FileSource(filter.Get())->Load(Wide(dir / "text.txt").c_str(), &layer3), E_FAIL);
    ComPtr<IBaseFilter> loaded = LoadedFilter(dir / "a.mp3", &layer3);
    EXPECT_TRUE(GetCurFile(loaded.Get()).type == layer3);
  }
}

TEST(MpegSourceFilter, LoadOfAnMpegFileCreatesThePinWithTheDuration) {
  TempDir dir;
  // 8250 frames of 417 bytes at 16000 bytes per second: 215 whole seconds.
  WriteFrames(dir / "long.mp3", kMpeg1L3_128k_44100, 8250);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "long.mp3");

  EXPECT_EQ(PinCount(filter.Get()), 1);
  ComPtr<IPin> pin = OutputPin(filter.Get());
  ASSERT_TRUE(pin);
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"Vexlan File Reader Filter Stream");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, filter.Get());
  // QueryPinInfo adds a reference to the filter it reports, and the caller has to give it back or
  // the filter is never destroyed.
  info.pFilter->Release();
  LPWSTR pszId = nullptr;
  ASSERT_EQ(pin->QueryId(&pszId), S_OK);
  EXPECT_EQ(std::wstring(pszId), L"1");
  CoTaskMemFree(pszId);
  ComPtr<IPin> other;
  // FindPin goes by the pin's id, which is "1", so a descriptive name finds nothing.
  EXPECT_EQ(filter->FindPin(L"Output", other.Put()), VFW_E_NOT_FOUND);

  // 8250 * 417 is 3440250 bytes, or 215.02 seconds at 16000 bytes per second. The fraction is
  // dropped, and 215 * 10000000 gives 2150000000. That is above 2147483647, so a duration cut to a
  // signed 32-bit number would fail here too.
  EXPECT_EQ(PinDuration(pin.Get()), 2150000000);

  const CurFile cur = GetCurFile(filter.Get());
  EXPECT_EQ(cur.name, Wide(dir / "long.mp3"));
  EXPECT_TRUE(IsEqualGUID(cur.type.majortype, MEDIATYPE_Audio));
  // With no type given to Load, just the major type is filled in. The subtype found by the
  // analysis is offered by the pin and does not appear here.
  EXPECT_TRUE(IsEqualGUID(cur.type.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(cur.type.formattype, GUID_NULL));
  EXPECT_EQ(cur.type.cbFormat, 0u);

  // The file is closed again after the analysis.
  EXPECT_TRUE(std::filesystem::remove(dir / "long.mp3"));
}

TEST(MpegSourceFilter, PinAnswersItsInterfacesAndCountsOnTheFilter) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3");
  ComPtr<IPin> pin = OutputPin(filter.Get());
  ASSERT_TRUE(pin);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(pin->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {{"IPin", &IID_IPin, S_OK},
                        {"IQualityControl", &IID_IQualityControl, S_OK},
                        {"IMediaSeeking", &IID_IMediaSeeking, S_OK},
                        {"IUnknown", &IID_IUnknown, S_OK},
                        {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE},
                        {"IBaseFilter", &IID_IBaseFilter, E_NOINTERFACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AddRef returns the new count, so one less is the count before it, and the Release restores
    // that. The count is read anew for each case.
    const ULONG before = filter->AddRef() - 1;
    filter->Release();
    void* pv = nullptr;
    EXPECT_EQ(pin->QueryInterface(*c.iid, &pv), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(pv, nullptr);
      continue;
    }
    auto* pUnknown = static_cast<IUnknown*>(pv);
    // Read while pv is the one additional reference. The query for IUnknown below adds another,
    // which would spoil the comparison.
    EXPECT_EQ(filter->AddRef() - 1, before + 1) << "the reference is the filter's";
    filter->Release();
    ComPtr<IUnknown> back;
    EXPECT_EQ(pUnknown->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    // Although its references are counted on the filter, the pin has an identity of its own, and
    // its interfaces lead back to that.
    EXPECT_EQ(back.Get(), identity.Get());
    pUnknown->Release();
  }
  EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
}

TEST(MpegSourceFilter, SecondLoadIsRefusedAndChangesNothing) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 30);
  WriteFrames(dir / "b.mp3", kMpeg1L3_128k_44100, 80);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3");
  CMediaType pcm = PcmType(8000, 1, 8);
  // b.mp3 has 80 frames, 33360 bytes or 2 whole seconds, while a.mp3 has 12510 bytes and 0. A
  // refused Load that still replaced the stream would therefore show in the duration.
  EXPECT_EQ(FileSource(filter.Get())->Load(Wide(dir / "b.mp3").c_str(), nullptr), E_UNEXPECTED);
  // The PCM type would skip the frame search, so this covers the other way into Load. If the type
  // were kept, cbFormat below would no longer be 0.
  EXPECT_EQ(FileSource(filter.Get())->Load(Wide(dir / "b.mp3").c_str(), &pcm), E_UNEXPECTED);
  EXPECT_EQ(PinCount(filter.Get()), 1);
  const CurFile cur = GetCurFile(filter.Get());
  EXPECT_EQ(cur.name, Wide(dir / "a.mp3"));
  EXPECT_EQ(cur.type.cbFormat, 0u);
  ComPtr<IPin> pin = OutputPin(filter.Get());
  EXPECT_EQ(PinDuration(pin.Get()), 0) << "30 frames play for less than one second";
}

TEST(MpegSourceFilter, ControlFlagsAndSetDuration) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 200);  // 83400 bytes: 5 whole seconds
  struct Case {
    const char* name;
    bool keepStop;
    REFERENCE_TIME duration;
  };
  const Case cases[] = {{"keep-stop off", false, 50000000}, {"keep-stop on", true, kNoDuration}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IBaseFilter> filter = NewFilter();
    ComPtr<IMpegSourceControl> control;
    // The control interface is used before the Load, because the keep-stop flag has to be in place
    // when the pin is created with its duration.
    ASSERT_EQ(filter->QueryInterface(IID_IMpegSourceControl, control.PutVoid()), S_OK);
    EXPECT_EQ(control->SetKeepStop(c.keepStop), S_OK);
    EXPECT_EQ(control->SetHighPriority(false), S_OK);
    // Accepted and without effect, as is the large value after the Load: the pin reports the same
    // duration both times.
    EXPECT_EQ(control->SetDuration(-1.0), S_OK);
    EXPECT_EQ(FileSource(filter.Get())->Load(Wide(dir / "a.mp3").c_str(), nullptr), S_OK);
    ComPtr<IPin> pin = OutputPin(filter.Get());
    EXPECT_EQ(PinDuration(pin.Get()), c.duration);
    EXPECT_EQ(control->SetDuration(1e9), S_OK);
    EXPECT_EQ(PinDuration(pin.Get()), c.duration);
  }
}

TEST(MpegSourceFilter, GetCurFileArguments) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3");
  ComPtr<IFileSourceFilter> source = FileSource(filter.Get());
  AM_MEDIA_TYPE mt{};
  // The name pointer is required, while the type pointer may be null for a caller that wants just
  // the name.
  EXPECT_EQ(source->GetCurFile(nullptr, &mt), E_POINTER);
  LPOLESTR pszName = nullptr;
  EXPECT_EQ(source->GetCurFile(&pszName, nullptr), S_OK);
  ASSERT_NE(pszName, nullptr);
  EXPECT_EQ(std::wstring(pszName), Wide(dir / "a.mp3"));
  CoTaskMemFree(pszName);
}

}  // namespace
}  // namespace quorvel::test
