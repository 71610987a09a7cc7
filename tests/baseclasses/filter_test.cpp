// The filter's interfaces, graph membership, pin list and pin information.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "graph_fixture.h"

namespace {

using bc_test::EventGraph;
using bc_test::TestSource;

// The source starts with no references, so the AddRef here gives the fixture the first one and the
// destructor's Release drops it. Each test must release what it acquires, because exact counts
// such as the 3 in PinInformation build on this single reference.
struct SourceFixture : ::testing::Test {
  SourceFixture() : source(new TestSource()) { source->AddRef(); }
  ~SourceFixture() override { source->Release(); }
  TestSource* source;
};

// Each row asks for one interface and states whether it is found and whether its pointer equals
// the IBaseFilter one. IAMovieSetup and IUnknown are found, but their addresses are not compared,
// so those two rows check only the result code and the release.
TEST_F(SourceFixture, InterfaceLookupTable) {
  IUnknown* base = nullptr;
  source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base));
  struct Row {
    const IID* iid;
    bool found;
    bool same_as_base_filter;
  };
  const Row rows[] = {{&IID_IBaseFilter, true, true},  {&IID_IMediaFilter, true, true},
                      {&IID_IPersist, true, true},     {&IID_IAMovieSetup, true, false},
                      {&IID_IUnknown, true, false},    {&IID_IMediaSeeking, false, false},
                      {&IID_IPin, false, false},       {&IID_IFileSourceFilter, false, false}};
  for (const Row& row : rows) {
    // Starting from a non-null value shows that a failed query itself writes null.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = source->QueryInterface(*row.iid, &out);
    EXPECT_EQ(hr, row.found ? S_OK : E_NOINTERFACE);
    if (!row.found) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    if (row.same_as_base_filter) {
      EXPECT_EQ(out, static_cast<void*>(base));
    }
    // Every COM interface begins with the IUnknown methods, so the untyped pointer can be released
    // this way whichever interface the row asked for.
    static_cast<IUnknown*>(out)->Release();
  }
  base->Release();

  CLSID clsid{};
  EXPECT_EQ(source->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, bc_test::kSourceClsid);
  EXPECT_EQ(source->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(source->Register(), S_FALSE);
  EXPECT_EQ(source->Unregister(), S_FALSE);
  LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(source->QueryVendorInfo(&vendor), E_NOTIMPL);
}

// The graph's count starts at 1 and must still be 1 after the join, since a filter that held its
// graph would form a reference cycle. QueryFilterInfo does hand out a reference, which raises the
// count to 2 until the caller releases it.
TEST_F(SourceFixture, GraphMembershipHoldsNoReferences) {
  EventGraph graph;
  ASSERT_EQ(source->JoinFilterGraph(&graph, L"MPEG source"), S_OK);
  EXPECT_EQ(graph.refs, 1);
  EXPECT_EQ(source->GetFilterGraph(), &graph);

  FILTER_INFO info{};
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"MPEG source");
  EXPECT_EQ(info.pGraph, &graph);
  EXPECT_EQ(graph.refs, 2);
  info.pGraph->Release();

  EXPECT_EQ(source->NotifyEvent(EC_ERRORABORT, 5, 6), S_OK);
  EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  ASSERT_EQ(graph.events.size(), 2u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].p1, 5);
  EXPECT_EQ(graph.events[0].p2, 6);
  // The caller passed 0 as the second parameter of EC_COMPLETE, but the graph receives the
  // filter's IBaseFilter pointer. The parameters of EC_ERRORABORT above arrive unchanged as 5 and
  // 6.
  EXPECT_EQ(graph.events[1].p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source)));

  // A long name is cut to the record's size.
  const std::wstring long_name(300, L'x');
  // Joining again while already in the graph replaces the name. Of the 300 characters,
  // MAX_FILTER_NAME - 1 remain, which leaves room for the terminator.
  ASSERT_EQ(source->JoinFilterGraph(&graph, long_name.c_str()), S_OK);
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::wcslen(info.achName), static_cast<size_t>(MAX_FILTER_NAME - 1));
  info.pGraph->Release();

  // A null graph means leaving. The name is emptied, events have nowhere to go and NotifyEvent
  // reports E_NOTIMPL. There is no pGraph to release after this query.
  ASSERT_EQ(source->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_STREQ(info.achName, L"");
  EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
  EXPECT_EQ(graph.refs, 1);
}

TEST_F(SourceFixture, ClockAndState) {
  bc_test::CountingUnknown unused;
  (void)unused;
  // The start value differs from the expected one, so the check passes only if GetState writes its
  // result.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(source->GetState(0, nullptr), E_POINTER);
  IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(1);
  EXPECT_EQ(source->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock, nullptr);
  REFERENCE_TIME now = 0;
  // Stream time is measured against the reference clock, so without one there is nothing to
  // compute.
  EXPECT_EQ(source->StreamTime(now), VFW_E_NO_CLOCK);

  // Without connected pins the state changes need no worker.
  EXPECT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(source->Run(0), S_OK);
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_TRUE(source->IsStopped());
}

// An enumerator is handed out even when there are no pins, and it is at its end from the start.
// The count starts at 7 to show that Next writes 0 on S_FALSE.
TEST_F(SourceFixture, EmptyFilterHasNoPins) {
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  ULONG fetched = 7;
  EXPECT_EQ(pins->Next(1, &pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  pins->Release();
  EXPECT_EQ(source->FindPin(L"1", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
}

// An id is the decimal position counted from 1, so "2" gives Stream(1). The text must match
// exactly: "01" and "1x" are refused although a lenient number parser would read 1 from both.
// "Out1" is a pin's name and not its id, and "99999999999" is too large for a 32-bit integer.
TEST_F(SourceFixture, PinsAreFoundByTheirOneBasedIndex) {
  source->AddStreams(2);
  struct Row {
    const wchar_t* id;
    HRESULT hr;
    int index;
  };
  const Row rows[] = {{L"1", S_OK, 0},           {L"2", S_OK, 1},          {L"3", VFW_E_NOT_FOUND, -1},
                      {L"0", VFW_E_NOT_FOUND, -1}, {L"01", VFW_E_NOT_FOUND, -1}, {L"", VFW_E_NOT_FOUND, -1},
                      {L"1x", VFW_E_NOT_FOUND, -1}, {L"Out1", VFW_E_NOT_FOUND, -1},
                      {L"99999999999", VFW_E_NOT_FOUND, -1}};
  for (const Row& row : rows) {
    IPin* pin = nullptr;
    EXPECT_EQ(source->FindPin(row.id, &pin), row.hr) << std::wstring(row.id).size();
    if (row.index < 0) {
      EXPECT_EQ(pin, nullptr);
      continue;
    }
    EXPECT_EQ(pin, static_cast<IPin*>(source->Stream(row.index)));
    // QueryId allocates the string and the caller frees it with CoTaskMemFree. Getting back the
    // text that was searched for shows that FindPin and QueryId agree on the numbering.
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_STREQ(id, row.id);
    CoTaskMemFree(id);
    pin->Release();
  }
  EXPECT_EQ(source->FindPin(nullptr, nullptr), E_POINTER);
}

TEST_F(SourceFixture, RemovingAPinRenumbersTheRestAndUnsettlesEnumerators) {
  bc_test::TestStream* first = source->AddStreams(2);
  bc_test::TestStream* second = source->Stream(1);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  IEnumPins* clone = nullptr;
  // The clone is taken at position 1, so both enumerators have state from before the pin list
  // changes.
  ASSERT_EQ(pins->Skip(1), S_OK);
  ASSERT_EQ(pins->Clone(&clone), S_OK);

  // Deleting a pin also takes it out of the filter's list: the count falls from 2 to 1 with no
  // call to RemovePin.
  delete first;
  EXPECT_EQ(source->PinCount(), 1);
  EXPECT_EQ(source->RemovePin(first), S_FALSE);
  IPin* pin = nullptr;
  EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  // Reset accepts the changed list and starts again at the front. The pin that was "2" is now
  // first and answers to "1".
  ASSERT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(second));
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"1");
  CoTaskMemFree(id);
  pin->Release();
  // The single remaining pin has already been fetched, so skipping one more runs past the end.
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  clone->Release();
  pins->Release();
}

TEST_F(SourceFixture, PinEnumerationAndClones) {
  source->AddStreams(3);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  // The fetched count may be left out only when one item is requested, because otherwise the
  // caller could not tell how many entries were filled.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, got, &fetched), S_OK);
  IEnumPins* clone = nullptr;
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  // The clone starts at position 1, so a request for three finds two pins, fills got[1] and got[2]
  // and returns S_FALSE for the shortfall.
  ASSERT_EQ(clone->Next(3, got + 1, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i], static_cast<IPin*>(source->Stream(i)));
    got[i]->Release();
  }
  // The clone's progress did not move the original, which is still at position 1. Skipping two
  // lands exactly on the end and succeeds; one more does not.
  EXPECT_EQ(pins->Skip(2), S_OK);
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  clone->Release();
  pins->Release();
}

// An unconnected output pin is asked for everything it can report. The reference counts are read
// on the filter, since a pin has no separate lifetime count that its callers could hold.
TEST_F(SourceFixture, PinInformation) {
  bc_test::TestStream* stream = source->AddStreams(1);
  IPin* pin = stream;
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_STREQ(info.achName, L"Out1");
  EXPECT_EQ(source->AddRef(), 3u);  // the fixture's, the pin info's, this one
  source->Release();
  info.pFilter->Release();

  PIN_DIRECTION dir = PINDIR_INPUT;
  EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  ULONG count = 0;
  EXPECT_EQ(pin->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
  // Data flows out of an output pin only.
  EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->NewSegment(0, 10, 1.0), E_UNEXPECTED);

  // The pin's interfaces all count on the filter.
  IQualityControl* quality = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
  Quality q{Famine, 1000, 0, 0};
  EXPECT_EQ(quality->Notify(source, q), E_NOTIMPL);
  EXPECT_EQ(quality->SetSink(nullptr), S_OK);
  // Again three: the fixture's reference, the one taken through IQualityControl and this one.
  EXPECT_EQ(source->AddRef(), 3u);
  source->Release();
  quality->Release();

  IPin* connected = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);
  AM_MEDIA_TYPE mt;
  // The garbage pattern shows that ConnectionMediaType clears the record even when it fails, so a
  // caller may free it without checking the result.
  std::memset(&mt, 0xCD, sizeof(mt));
  EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(pin->Disconnect(), S_FALSE);
}

// The stream offers one type, so position 0 succeeds, position 1 is past the end and a negative
// position is an error. The enumerator is then checked against the same single entry.
TEST_F(SourceFixture, MediaTypePositions) {
  bc_test::TestStream* stream = source->AddStreams(1);
  CMediaType mt;
  EXPECT_EQ(stream->GetMediaType(0, &mt), S_OK);
  EXPECT_TRUE(mt == stream->offered);
  EXPECT_EQ(stream->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(stream->GetMediaType(-1, &mt), E_INVALIDARG);

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(stream->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(2, got, nullptr), E_INVALIDARG);
  ASSERT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_TRUE(*static_cast<CMediaType*>(got[0]) == stream->offered);
  // The enumerator gives the caller ownership of each record, and DeleteMediaType frees the format
  // block together with the record.
  DeleteMediaType(got[0]);
  EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(types->Reset(), S_OK);
  // Skipping the only type reaches the end and still counts as success. The clone copies that
  // position and so has nothing to return, while Skip(2) from the start falls one short.
  EXPECT_EQ(types->Skip(1), S_OK);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
  ASSERT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(2), S_FALSE);
  clone->Release();
  types->Release();

  // A pin whose type can't be built offers none.
  stream->offered.InitMediaType();
  // With a null major type the stream's GetMediaType returns E_FAIL. The enumerator reports this
  // as the end of the list and not as an error.
  ASSERT_EQ(stream->EnumMediaTypes(&types), S_OK);
  EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  types->Release();
}

}  // namespace
