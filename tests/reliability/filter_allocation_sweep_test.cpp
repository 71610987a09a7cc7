// A filter's whole life as a host lives it (create, Load, GetCurFile, enumerate the pin's type, connect
// to the host's sink, stream to end-of-stream, release), with the N-th allocation failed for every N:
// first every `new (std::nothrow)` (the filter, the stream array, the pin, the reader's records, the
// worker), then every CoTaskMemAlloc (names and media types handed out, CMediaType format blocks). Each
// failing call gives its documented failure, a failed Load leaves the filter as it was (the same filter
// loads the file afterwards, in the mode the file asks for), nothing leaks (LSan) and nothing hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iostream>

#include "baseclasses/media_type.h"
#include "host/pin_connection.h"
#include "platform/native/task_memory.h"
#include "reliability/allocation_faults.h"
#include "reliability/hostile_inputs.h"
#include "reliability/scratch_dir.h"
#include "reliability/source_graph.h"

namespace {

using quorvel::test::HostileInput;
using quorvel::host::ComPtr;

enum class Seam { NothrowNew, TaskMem };

void Arm(Seam seam, long nth) {
  if (seam == Seam::NothrowNew) {
    quorvel::test::FailNothrowAllocationAt(nth);
  } else {
    quorvel::platform::FailTaskMemAllocationAt(static_cast<std::uint64_t>(nth));
  }
}

void Disarm(Seam seam) { Arm(seam, 0); }

bool IsPcmSubtype(IPin* pPin) {
  ComPtr<IEnumMediaTypes> types;
  if (pPin->EnumMediaTypes(types.Put()) != S_OK) return false;
  AM_MEDIA_TYPE* pmt = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &pmt, &fetched) != S_OK || pmt == nullptr) return false;
  const bool bPcm = IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM);
  DeleteMediaType(pmt);
  return bPcm;
}

// One life with the seam armed at nth. Returns whether the armed failure was reached.
bool Life(const HostileInput& row, const AM_MEDIA_TYPE* pmtLoad, Seam seam, long nth) {
  const std::uint64_t taskBefore = quorvel::platform::TaskMemAllocationCount();
  Arm(seam, nth);
  auto reached = [&] {
    return seam == Seam::NothrowNew ? quorvel::test::NothrowFailureReached()
                                    : quorvel::platform::TaskMemAllocationCount() - taskBefore >= static_cast<std::uint64_t>(nth);
  };
  HRESULT hr = E_FAIL;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  if (pUnknown == nullptr) {
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    Disarm(seam);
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
    const bool bReached = reached();
    Disarm(seam);
    EXPECT_TRUE(bReached) << "Load failed with no failed allocation";
    // Nothing half-changed: the same filter loads the file now, and a PCM format that came to nothing is
    // not kept (an MPEG load after it offers the MPEG type).
    if (pmtLoad != nullptr && row.found) {
      EXPECT_EQ(file->Load(row.path.c_str(), pmtLoad), S_OK);
    } else {
      EXPECT_EQ(file->Load(row.path.c_str(), nullptr), S_OK);
      ComPtr<IPin> pin = quorvel::test::OutputPin(source.Get());
      EXPECT_TRUE(pin && !IsPcmSubtype(pin.Get()));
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
    const bool bReached = reached();
    Disarm(seam);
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
  const bool bReached = reached();
  Disarm(seam);
  return bReached;
}

TEST(FilterAllocationSweep, EveryAllocationOfAFiltersLifeFailedInTurn) {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  quorvel::test::ScratchDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.Path());
  long points = 0;
  for (const char* name : {"tag one byte past the file's end", "Xing with no optional field", "VBRI and Xing in one frame",
                           "VBRI table covering half the file", "non-ASCII name", "PCM, 0 bytes per second and alignment 0"}) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HostileInput& r) { return r.name == name; });
    ASSERT_NE(row, rows.end()) << name;
    SCOPED_TRACE(name);
    CMediaType pcm;
    if (row->pcm) pcm = quorvel::test::PcmTypeOf(*row->pcm);
    for (Seam seam : {Seam::NothrowNew, Seam::TaskMem}) {
      for (long nth = 1; nth < 100000; ++nth) {
        SCOPED_TRACE(testing::Message() << (seam == Seam::NothrowNew ? "new #" : "CoTaskMemAlloc #") << nth);
        if (!Life(*row, row->pcm ? &pcm : nullptr, seam, nth)) break;
        ++points;
      }
    }
  }
  std::cout << "allocation points swept over a filter's life: " << points << "\n";
  if (SUCCEEDED(hrCom)) CoUninitialize();
}

}  // namespace

namespace {

// The host's graph orders its filters by their connections before it starts them. When a filter's pins
// can't be listed, the order is unknown: starting anyway could start the source before the sink it
// feeds, whose refusals end the stream with no end-of-stream, and the host would wait for ever.
TEST(FilterAllocationSweep, GraphThatCannotOrderItsFiltersRefusesToStart) {
  quorvel::test::ScratchDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.Path());
  const auto row = std::find_if(rows.begin(), rows.end(), [](const HostileInput& r) { return r.name == "Xing with no optional field"; });
  ASSERT_NE(row, rows.end());
  quorvel::test::SourceGraph graph(row->path);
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
