// A filter's whole life as a host lives it (create, Load, GetCurFile, enumerate the pin's type, connect
// to the host's sink, stream to end-of-stream, release), with the N-th allocation failed for every N:
// first every `new (std::nothrow)` (the filter, the stream array, the pin, the reader's records, the
// worker), then every CoTaskMemAlloc (names and media types handed out, CMediaType format blocks). Each
// failing call answers E_OUTOFMEMORY (or Load's failure for the step that failed), a failed Load leaves the filter as it was (no file named, no
// type kept, and the same filter loads the file afterwards, in the mode the file asks for), nothing leaks
// (LSan) and nothing hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iostream>

#include "baseclasses/media_type.h"
#include "filter_test_support.h"
#include "host/pin_connection.h"
#include "reliability/hostile_inputs.h"
#include "reliability/capturing_graph.h"
#include "support/allocation_faults.h"
#include "support/mpeg_bytes.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::AllocationSeam;
using quorvel::test::HostileInput;
using quorvel::host::ComPtr;

const GUID kLayer3Subtype = quorvel::test::SubtypeOfTag(0x55);

// The subtype of the pin's first offered type, or GUID_NULL when none is had.
GUID FirstSubtype(IPin* pPin) {
  ComPtr<IEnumMediaTypes> types;
  if (pPin->EnumMediaTypes(types.Put()) != S_OK) return GUID_NULL;
  AM_MEDIA_TYPE* pmt = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &pmt, &fetched) != S_OK || pmt == nullptr) return GUID_NULL;
  const GUID subtype = pmt->subtype;
  DeleteMediaType(pmt);
  return subtype;
}

// How a filter whose Load failed is loaded again: with the same type (a PCM load of a file that holds
// PCM), or with none, which must then find the file's own MPEG frames: a PCM format that came to nothing
// is not kept.
enum class Reload { SameType, NoType };

// One life with the seam armed at nth. Returns whether the armed failure was reached.
bool Life(const HostileInput& row, const AM_MEDIA_TYPE* pmtLoad, Reload reload, AllocationSeam seam, long nth) {
  quorvel::test::FailAllocationAt(seam, nth);
  HRESULT hr = E_FAIL;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  if (pUnknown == nullptr) {
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    quorvel::test::DisarmAllocationFaults();
    return true;
  }
  ComPtr<IBaseFilter> source;
  EXPECT_EQ(pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, source.PutVoid()), S_OK);
  ComPtr<IFileSourceFilter> file = quorvel::test::FileSource(source.Get());

  hr = file->Load(row.path.c_str(), pmtLoad);
  if (hr != S_OK) {
    // Out of memory, or the file layer's own handle not had (the file does not open).
    EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
    EXPECT_FALSE(quorvel::test::OutputPin(source.Get()));
    const bool bReached = quorvel::test::AllocationFailureReached();
    quorvel::test::DisarmAllocationFaults();
    EXPECT_TRUE(bReached) << "Load failed with no failed allocation";
    // Nothing half-changed: no file is named, no type kept, and the same filter loads the file now.
    LPOLESTR pszName = nullptr;
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(file->GetCurFile(&pszName, &mt), S_OK);
    EXPECT_TRUE(pszName != nullptr && std::wstring(pszName).empty());
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    CoTaskMemFree(pszName);
    FreeMediaType(mt);
    if (reload == Reload::SameType) {
      EXPECT_EQ(file->Load(row.path.c_str(), pmtLoad), S_OK);
    } else {
      EXPECT_EQ(file->Load(row.path.c_str(), nullptr), S_OK);
      ComPtr<IPin> pin = quorvel::test::OutputPin(source.Get());
      EXPECT_TRUE(pin);
      if (pin) {
        const GUID subtype = FirstSubtype(pin.Get());
        EXPECT_FALSE(IsEqualGUID(subtype, MEDIASUBTYPE_PCM));
        if (row.found) EXPECT_TRUE(IsEqualGUID(subtype, kLayer3Subtype));
      }
    }
    return true;
  }

  LPOLESTR pszName = nullptr;
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(file->GetCurFile(&pszName, &mt), S_OK);
  if (pszName != nullptr) EXPECT_STREQ(pszName, row.path.c_str());
  if (mt.pbFormat == nullptr) EXPECT_EQ(mt.cbFormat, 0u);
  CoTaskMemFree(pszName);
  FreeMediaType(mt);

  ComPtr<IPin> pin = quorvel::test::OutputPin(source.Get());
  EXPECT_TRUE(pin);
  if (pin) {
    ComPtr<IEnumMediaTypes> types;
    if (pin->EnumMediaTypes(types.Put()) == S_OK) {
      AM_MEDIA_TYPE* pmt = nullptr;
      ULONG fetched = 0;
      hr = types->Next(1, &pmt, &fetched);
      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || hr == S_FALSE) << std::hex << hr;
      if (hr == S_OK) DeleteMediaType(pmt);
    }
  }

  // The connection and the stream, through the host's sink and graph.
  ComPtr<quorvel::host::CSinkFilter> sink;
  ComPtr<quorvel::host::CHostGraph> graph;
  if (pin && quorvel::host::CSinkFilter::Create({}, sink.Put()) == S_OK &&
      quorvel::host::CHostGraph::Create(graph.Put()) == S_OK && graph->AddFilter(source.Get(), L"source") == S_OK &&
      graph->AddFilter(sink.Get(), L"sink") == S_OK) {
    hr = quorvel::host::ConnectPins(pin.Get(), sink->InputPin(), nullptr);
    if (hr == S_OK && graph->Run() == S_OK) {
      EXPECT_TRUE(sink->WaitForEndOfStream(20000)) << "no end-of-stream";
    }
    graph->Stop();
    const bool bReached = quorvel::test::AllocationFailureReached();
    quorvel::test::DisarmAllocationFaults();
    if (hr != S_OK) {
      // A connection that failed for memory leaves the pin free: it connects now.
      EXPECT_TRUE(bReached);
      ComPtr<IPin> peer;
      EXPECT_EQ(pin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
      EXPECT_EQ(quorvel::host::ConnectPins(pin.Get(), sink->InputPin(), nullptr), S_OK);
    }
    quorvel::host::DisconnectFilter(source.Get());
    quorvel::host::DisconnectFilter(sink.Get());
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(sink.Get());
    return bReached;
  }
  const bool bReached = quorvel::test::AllocationFailureReached();
  quorvel::test::DisarmAllocationFaults();
  return bReached;
}

// Every (row, type given to Load, seam): the allocation points it reached, each a failed life.
long Sweep(const HostileInput& row, const AM_MEDIA_TYPE* pmtLoad, Reload reload) {
  long points = 0;
  for (AllocationSeam seam : {AllocationSeam::NothrowNew, AllocationSeam::TaskMemory}) {
    long failures = 0;
    for (long nth = 1; nth < 100000; ++nth) {
      SCOPED_TRACE(testing::Message() << quorvel::test::TraceNameOf(seam) << nth);
      if (!Life(row, pmtLoad, reload, seam, nth)) break;
      ++failures;
    }
    EXPECT_GT(failures, 0) << quorvel::test::TraceNameOf(seam) << ": nothing failed";
    points += failures;
  }
  return points;
}

TEST(FilterAllocationSweep, EveryAllocationOfAFiltersLifeFailedInTurn) {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  quorvel::test::TempDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.path());
  long points = 0;
  for (const char* name : {"tag one byte past the file's end", "Xing with no optional field", "VBRI and Xing in one frame",
                           "VBRI table covering half the file", "non-ASCII name", "PCM, 0 bytes per second and alignment 0"}) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HostileInput& r) { return r.name == name; });
    ASSERT_NE(row, rows.end()) << name;
    SCOPED_TRACE(name);
    CMediaType pcm;
    if (row->pcm) pcm = quorvel::test::PcmTypeOf(*row->pcm);
    const bool bSameType = row->pcm && row->found;
    points += Sweep(*row, row->pcm ? &pcm : nullptr, bSameType ? Reload::SameType : Reload::NoType);
  }

  // A plain Layer III file loaded with no type, with a PCM type and with its own type (whose format
  // block Load copies): a failed Load keeps none of them.
  HostileInput plain;
  plain.file = dir.path() / "plain.mp3";
  plain.path = plain.file.wstring();
  quorvel::test::craft::WriteAll(plain.file, quorvel::test::craft::Frames(quorvel::test::kMpeg1L3_128k_44100.header, 40));
  const CMediaType pcm = quorvel::test::PcmType(44100, 2, 16);
  CMediaType layer3 = quorvel::test::TypeOf(MEDIATYPE_Audio, kLayer3Subtype, FORMAT_WaveFormatEx);
  layer3.AllocFormatBuffer(30);
  struct Case {
    const char* name;
    const AM_MEDIA_TYPE* pmt;
  };
  for (const Case& c : {Case{"plain file, no type", nullptr}, Case{"plain file, PCM type", &pcm},
                        Case{"plain file, Layer III type", &layer3}}) {
    SCOPED_TRACE(c.name);
    points += Sweep(plain, c.pmt, Reload::NoType);
  }
  std::cout << "allocation points swept over a filter's life: " << points << "\n";
  if (SUCCEEDED(hrCom)) CoUninitialize();
}

// GetCurFile hands out a name and a format block, the pin a copy of its type: with either copy failed,
// the call says what it could not give and gives the rest.
TEST(FilterAllocationSweep, FailedTaskMemoryInGetCurFileAndTheOfferedType) {
  quorvel::test::TempDir dir;
  quorvel::test::WriteFrames(dir / "a.mp3", quorvel::test::kMpeg1L3_128k_44100, 40);
  CMediaType layer3 = quorvel::test::TypeOf(MEDIATYPE_Audio, kLayer3Subtype, FORMAT_WaveFormatEx);
  layer3.AllocFormatBuffer(30);
  ComPtr<IBaseFilter> filter = quorvel::test::LoadedFilter(dir / "a.mp3", &layer3);
  ComPtr<IPin> pin = quorvel::test::OutputPin(filter.Get());
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    LPOLESTR pszName = nullptr;
    AM_MEDIA_TYPE mt{};
    quorvel::test::FailAllocationAt(AllocationSeam::TaskMemory, n);
    EXPECT_EQ(quorvel::test::FileSource(filter.Get())->GetCurFile(&pszName, &mt), S_OK);
    quorvel::test::DisarmAllocationFaults();
    // The name or the block is missing, the rest is there.
    EXPECT_EQ(pszName == nullptr, n == 1);
    EXPECT_EQ(mt.pbFormat == nullptr, n == 2);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, kLayer3Subtype));
    CoTaskMemFree(pszName);
    FreeMediaType(mt);

    CMediaType offered;
    quorvel::test::FailAllocationAt(AllocationSeam::TaskMemory, n);
    const HRESULT hr = quorvel::test::Stream(pin.Get())->GetMediaType(&offered);
    quorvel::test::DisarmAllocationFaults();
    EXPECT_EQ(hr, n == 1 ? E_OUTOFMEMORY : S_OK);
  }
}

}  // namespace

namespace {

// The host's graph orders its filters by their connections before it starts them. When a filter's pins
// can't be listed, the order is unknown: starting anyway could start the source before the sink it
// feeds, whose refusals end the stream with no end-of-stream, and the host would wait for ever.
TEST(FilterAllocationSweep, GraphThatCannotOrderItsFiltersRefusesToStart) {
  quorvel::test::TempDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.path());
  const auto row = std::find_if(rows.begin(), rows.end(), [](const HostileInput& r) { return r.name == "Xing with no optional field"; });
  ASSERT_NE(row, rows.end());
  quorvel::test::CapturingGraph graph(row->path);
  ASSERT_EQ(graph.ConnectResult(), S_OK);
  quorvel::test::FailNothrowAllocationAt(1);  // the first pin enumerator the ordering asks for
  const HRESULT hr = graph.m_graph->Run();
  const bool bReached = quorvel::test::NothrowFailureReached();
  quorvel::test::FailNothrowAllocationAt(0);
  ASSERT_TRUE(bReached);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(graph.m_graph->State(), State_Stopped);
  graph.m_graph->Stop();
  EXPECT_EQ(graph.m_sink->Counters().cRefused, 0u);
  EXPECT_TRUE(graph.PlayToEnd()) << "the graph starts once memory is back";
}

}  // namespace
