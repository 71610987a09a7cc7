// The sink driven as a source's output pin would drive it: connection, allocator, every streaming call,
// and the trace, byte stream, counters and events that come out of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/byte_writer.h"
#include "host/host_graph.h"
#include "host/media_types.h"
#include "host/sink_filter.h"
#include "host/sink_trace.h"
#include "host/fake_filter.h"

namespace quorvel::host {
namespace {

using testing::CFakeFilter;

// The type carries no format block: cbFormat stays 0 and pbFormat null, so there is nothing to
// free. A test that needs a block points pbFormat at its own buffer, as ConnectionRules does.
AM_MEDIA_TYPE AudioType(const GUID& subtype, const GUID& formattype = FORMAT_WaveFormatEx) {
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = subtype;
  mt.formattype = formattype;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  return mt;
}

// Holds one sink, one fake source and a trace for each test. Make and Remake replace the sink,
// ConnectAndCommit brings it to the point where it can stream, and Deliver pushes one sample
// through it. The fixture owns one reference to m_pSink and, after ConnectAndCommit, one to
// m_pAllocator; TearDown gives both back while the trace and the fake source still exist.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(SinkOptions{}); }
  void TearDown() override {
    if (m_pAllocator != nullptr) {
      m_pAllocator->Decommit();
      m_pAllocator->Release();
    }
    // On a sink that was never connected this answers S_FALSE, so the result is not checked.
    m_pSink->InputPin()->Disconnect();
    m_pSink->Release();
  }
  // Drops the old sink without disconnecting it, so a connected one must go through Remake. The
  // ASSERT leaves only this helper when Create fails; the calling test goes on.
  void Make(const SinkOptions& options, bool bObserve = true) {
    if (m_pSink != nullptr) m_pSink->Release();
    ASSERT_EQ(CSinkFilter::Create(options, &m_pSink), S_OK);
    if (bObserve) m_pSink->AddObserver(&m_trace);
  }
  // A fresh sink, unconnected: with the trace as its observer, or with none.
  void Remake(bool bObserve) {
    if (m_pAllocator != nullptr) {
      m_pAllocator->Decommit();
      m_pAllocator->Release();
      // Cleared so that neither TearDown nor a later Remake releases the same reference again.
      m_pAllocator = nullptr;
    }
    m_pSink->InputPin()->Disconnect();
    m_trace.Clear();
    Make(SinkOptions{}, bObserve);
  }
  // Returns a borrowed pointer: callers must not release it, and must not keep it across Make or
  // Remake, which drop the sink it belongs to.
  IMemInputPin* MemInput() {
    IMemInputPin* p = nullptr;
    EXPECT_EQ(m_pSink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&p)), S_OK);
    p->Release();  // the filter holds it for the test's whole life
    return p;
  }
  // Connects the fake source pin with an MPEG type and sets up the sink's allocator with 4 x cbBuffer.
  void ConnectAndCommit(LONG cbBuffer = 64) {
    // The order is that of a real connection: connect, take the allocator, agree on sizes while it
    // is still decommitted, tell the sink which allocator is used, then commit. Without the
    // commit, GetBuffer has no samples to hand out. The four figures asked for are buffer count,
    // buffer size, alignment and prefix.
    AM_MEDIA_TYPE mt = AudioType(WaveFormatSubtype(0x55));
    ASSERT_EQ(m_pSink->InputPin()->ReceiveConnection(&m_source.Pin(), &mt), S_OK);
    ASSERT_EQ(MemInput()->GetAllocator(&m_pAllocator), S_OK);
    ALLOCATOR_PROPERTIES want = {4, cbBuffer, 1, 0}, got = {};
    ASSERT_EQ(m_pAllocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(MemInput()->NotifyAllocator(m_pAllocator, FALSE), S_OK);
    ASSERT_EQ(m_pAllocator->Commit(), S_OK);
  }
  // Differs from the -1 that tests pass for a sample without any time, so Deliver can tell the two
  // apart.
  static constexpr REFERENCE_TIME kNoStop = -2;
  // Delivers one sample of cb bytes (value `fill`), with times when rtEnd >= 0, with a start time only
  // when rtEnd is kNoStop.
  HRESULT Deliver(LONG cb, REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd, bool bDiscontinuity = false,
                  BYTE fill = 0xAB) {
    // Needs a committed allocator and a cb no larger than its buffers, since the fill below writes
    // cb bytes unchecked. With flags of 0, GetBuffer waits when every buffer is out.
    IMediaSample* pSample = nullptr;
    EXPECT_EQ(m_pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
    BYTE* pb = nullptr;
    pSample->GetPointer(&pb);
    std::memset(pb, fill, static_cast<size_t>(cb));
    pSample->SetActualDataLength(cb);
    // Three cases: (0, 10) sets both times, (100, kNoStop) sets a start alone, and (-1, -1)
    // matches neither test, so SetTime is not called and the trace shows "-".
    if (rtEnd >= 0) pSample->SetTime(&rtStart, &rtEnd);
    if (rtEnd == kNoStop) pSample->SetTime(&rtStart, nullptr);
    pSample->SetDiscontinuity(bDiscontinuity ? TRUE : FALSE);
    const HRESULT hr = MemInput()->Receive(pSample);
    // Released whatever Receive answered: a refused sample that was kept would use up one of the
    // four buffers, and a later GetBuffer could wait for it forever.
    pSample->Release();
    return hr;
  }

  std::vector<std::string> m_log;
  CFakeFilter m_source{"source", &m_log, PINDIR_OUTPUT, /*bSeeking=*/true};
  CSinkTrace m_trace;
  CSinkFilter* m_pSink = nullptr;
  IMemAllocator* m_pAllocator = nullptr;
};

// Each refused case differs from the accepted Layer III row in a single field, so a failure points
// at the check that went wrong. The same refusal reads S_FALSE from QueryAccept but
// VFW_E_TYPE_NOT_ACCEPTED from ReceiveConnection.
TEST_F(SinkTest, AcceptsTheMpegAndPcmAudioTypesOnly) {
  struct Case {
    const char* what;
    GUID major, subtype, format;
    bool bAccepted;
  } cases[] = {
      {"Layer III", MEDIATYPE_Audio, WaveFormatSubtype(0x55), FORMAT_WaveFormatEx, true},
      {"Layers I/II", MEDIATYPE_Audio, WaveFormatSubtype(0x50), FORMAT_WaveFormatEx, true},
      {"PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, true},
      {"other wave tag", MEDIATYPE_Audio, WaveFormatSubtype(0x2000), FORMAT_WaveFormatEx, false},
      {"no format type", MEDIATYPE_Audio, WaveFormatSubtype(0x55), GUID_NULL, false},
      {"not audio", GUID_NULL, WaveFormatSubtype(0x55), FORMAT_WaveFormatEx, false},
  };
  for (const Case& c : cases) {
    AM_MEDIA_TYPE mt = AudioType(c.subtype, c.format);
    mt.majortype = c.major;
    EXPECT_EQ(m_pSink->InputPin()->QueryAccept(&mt), c.bAccepted ? S_OK : S_FALSE) << c.what;
    const HRESULT hr = m_pSink->InputPin()->ReceiveConnection(&m_source.Pin(), &mt);
    EXPECT_EQ(hr, c.bAccepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED) << c.what;
    // Without this the case after an accepted one would fail with VFW_E_ALREADY_CONNECTED instead
    // of being judged by its type.
    m_pSink->InputPin()->Disconnect();
  }
}

TEST_F(SinkTest, ConnectionRules) {
  IPin* pIn = m_pSink->InputPin();
  // A non-null start value, never dereferenced, so that the null check below proves ConnectedTo
  // cleared the pointer itself.
  IPin* pPeer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(pIn->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pPeer, nullptr);
  EXPECT_EQ(pIn->Disconnect(), S_FALSE);

  // A connector that is itself an input pin is refused.
  CFakeFilter other{"other", &m_log, PINDIR_INPUT};
  AM_MEDIA_TYPE mt = AudioType(MEDIASUBTYPE_PCM);
  BYTE format[18] = {1, 0, 2, 0};
  mt.cbFormat = sizeof format;
  mt.pbFormat = format;
  // PCM is an accepted type and the sink is stopped and unconnected, so the direction is the only
  // ground for refusal.
  EXPECT_EQ(pIn->ReceiveConnection(&other.Pin(), &mt), VFW_E_INVALID_DIRECTION);

  ASSERT_EQ(pIn->ReceiveConnection(&m_source.Pin(), &mt), S_OK);
  EXPECT_EQ(pIn->ReceiveConnection(&m_source.Pin(), &mt), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(pIn->ConnectedTo(&pPeer), S_OK);
  EXPECT_EQ(pPeer, static_cast<IPin*>(&m_source.Pin()));
  // ConnectedTo hands out a counted reference, which the caller has to give back.
  pPeer->Release();
  AM_MEDIA_TYPE got = {};
  ASSERT_EQ(pIn->ConnectionMediaType(&got), S_OK);
  ASSERT_EQ(got.cbFormat, 18u);
  EXPECT_NE(got.pbFormat, format);  // a copy of its own
  EXPECT_EQ(std::memcmp(got.pbFormat, format, 18), 0);
  // Frees the block that ConnectionMediaType allocated for the caller. The one in mt lives on the
  // stack and must not be freed this way.
  FreeMediaTypeContents(&got);

  // Neither a connection change nor a disconnection while streaming.
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_EQ(pIn->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(m_pSink->Stop(), S_OK);
  EXPECT_EQ(pIn->Disconnect(), S_OK);
  EXPECT_EQ(pIn->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);

  // The pin is unconnected now, so the refusal that follows comes from the paused state and not
  // from an existing connection.
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_EQ(pIn->ReceiveConnection(&m_source.Pin(), &mt), VFW_E_NOT_STOPPED);
  m_pSink->Stop();
}

TEST_F(SinkTest, IdentityPinsAndInfo) {
  IUnknown* pUnk = nullptr;
  // Whichever interface is asked for, its pointer starts with the IUnknown methods, so one
  // IUnknown variable can receive and release them all.
  for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IMediaSeeking, &IID_IUnknown}) {
    ASSERT_EQ(m_pSink->QueryInterface(*iid, reinterpret_cast<void**>(&pUnk)), S_OK);
    pUnk->Release();
  }
  // The pin is an object of its own, reached through InputPin, EnumPins or FindPin. A failed query
  // must also null the pointer, which still holds the last interface from the loop.
  EXPECT_EQ(m_pSink->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pUnk)), E_NOINTERFACE);
  EXPECT_EQ(pUnk, nullptr);
  CLSID clsid = {};
  ASSERT_EQ(m_pSink->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QuorvelHostSink);

  IEnumPins* pEnum = nullptr;
  ASSERT_EQ(m_pSink->EnumPins(&pEnum), S_OK);
  IPin* pins[2] = {};
  ULONG cGot = 0;
  // Two are asked for and one exists: a short read answers S_FALSE, yet the pin it did return
  // counts and must be released.
  EXPECT_EQ(pEnum->Next(2, pins, &cGot), S_FALSE);
  ASSERT_EQ(cGot, 1u);
  EXPECT_EQ(pins[0], m_pSink->InputPin());
  pins[0]->Release();
  pEnum->Release();

  IPin* pPin = nullptr;
  ASSERT_EQ(m_pSink->FindPin(L"In", &pPin), S_OK);
  PIN_INFO info = {};
  ASSERT_EQ(pPin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(m_pSink));
  // QueryPinInfo adds a reference to the filter it reports; left unreleased, it would keep the
  // sink alive past TearDown.
  info.pFilter->Release();
  LPWSTR pId = nullptr;
  ASSERT_EQ(pPin->QueryId(&pId), S_OK);
  EXPECT_EQ(std::wstring(pId), L"In");
  // QueryId returns a string from the COM task allocator that the caller owns.
  CoTaskMemFree(pId);
  pPin->Release();
  EXPECT_EQ(m_pSink->FindPin(L"Out", &pPin), VFW_E_NOT_FOUND);
  // pPin still held the released input pin before the call, so null here shows that FindPin wrote
  // to it on failure.
  EXPECT_EQ(pPin, nullptr);
}

// A new sink enumerates no types, although it accepts several: what it proposes comes from
// SetProposedTypes and is separate from what QueryAccept allows.
TEST_F(SinkTest, ProposesOnlyTheTypesItIsGiven) {
  IEnumMediaTypes* pEnum = nullptr;
  AM_MEDIA_TYPE* pmt = nullptr;
  ASSERT_EQ(m_pSink->InputPin()->EnumMediaTypes(&pEnum), S_OK);
  EXPECT_EQ(pEnum->Next(1, &pmt, nullptr), S_FALSE);
  pEnum->Release();

  AM_MEDIA_TYPE proposed = AudioType(WaveFormatSubtype(0x55));
  ASSERT_EQ(m_pSink->SetProposedTypes(&proposed, 1), S_OK);
  ASSERT_EQ(m_pSink->InputPin()->EnumMediaTypes(&pEnum), S_OK);
  ASSERT_EQ(pEnum->Next(1, &pmt, nullptr), S_OK);
  EXPECT_EQ(pmt->subtype, WaveFormatSubtype(0x55));
  // Next hands over a type that the caller owns, so it is freed here. The next call finds the list
  // of one exhausted.
  DeleteMediaTypeCopy(pmt);
  EXPECT_EQ(pEnum->Next(1, &pmt, nullptr), S_FALSE);
  pEnum->Release();
}

// The two values in braces set the first two members of SinkOptions, whether to offer an allocator
// and the cap on its buffer size, so the table depends on their order. A cap of 0 means none;
// otherwise the smaller figure is granted: 8192 asked with a cap of 4096 gives 4096, with 65536 it
// gives 8192.
TEST_F(SinkTest, AllocatorOfferedRefusedOrCapped) {
  struct Case {
    const char* what;
    SinkOptions options;
    HRESULT hrGet;
    LONG cbGranted;
  } cases[] = {
      {"offered", {true, 0}, S_OK, 8192},
      {"refused", {false, 0}, VFW_E_NO_ALLOCATOR, 0},
      {"capped", {true, 4096}, S_OK, 4096},
      {"cap above the request", {true, 65536}, S_OK, 8192},
  };
  for (const Case& c : cases) {
    // Nothing gets connected in this test, so the old sink can be dropped without Remake. The
    // allocator is kept in a local variable for the same reason: TearDown must not release it
    // again.
    Make(c.options);
    IMemAllocator* pAllocator = reinterpret_cast<IMemAllocator*>(1);
    ASSERT_EQ(MemInput()->GetAllocator(&pAllocator), c.hrGet) << c.what;
    if (FAILED(c.hrGet)) {
      EXPECT_EQ(pAllocator, nullptr) << c.what;
      continue;
    }
    ALLOCATOR_PROPERTIES want = {4, 8192, 1, 0}, got = {};
    ASSERT_EQ(pAllocator->SetProperties(&want, &got), S_OK) << c.what;
    EXPECT_EQ(got.cbBuffer, c.cbGranted) << c.what;
    EXPECT_EQ(got.cBuffers, 4) << c.what;
    // The same allocator on every request, and the granted figures after NotifyAllocator.
    IMemAllocator* pAgain = nullptr;
    ASSERT_EQ(MemInput()->GetAllocator(&pAgain), S_OK);
    EXPECT_EQ(pAgain, pAllocator) << c.what;
    pAgain->Release();
    ALLOCATOR_PROPERTIES granted = {};
    // Fetching an allocator and setting its sizes does not yet mean it is used: until
    // NotifyAllocator the sink reports none.
    EXPECT_EQ(m_pSink->GetAllocatorProperties(&granted), VFW_E_NO_ALLOCATOR);
    EXPECT_FALSE(m_pSink->UsesOfferedAllocator());
    ASSERT_EQ(MemInput()->NotifyAllocator(pAllocator, FALSE), S_OK);
    ASSERT_EQ(m_pSink->GetAllocatorProperties(&granted), S_OK);
    EXPECT_EQ(granted.cbBuffer, c.cbGranted) << c.what;
    EXPECT_TRUE(m_pSink->UsesOfferedAllocator());
    // Samples come out of it at the granted size.
    ASSERT_EQ(pAllocator->Commit(), S_OK);
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(pSample->GetSize(), c.cbGranted) << c.what;
    pSample->Release();
    pAllocator->Decommit();
    pAllocator->Release();
  }
}

TEST_F(SinkTest, RecordsEveryCallAndRefusesWhatAStateForbids) {
  ConnectAndCommit();
  // Stopped: refused, yet recorded.
  EXPECT_EQ(Deliver(8, 0, 10), VFW_E_WRONG_STATE);
  // Pausing from the stopped state resets the counters but not the trace, which is why the trace
  // below begins with the refused delivery and the counters leave it out.
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  IPin* pIn = m_pSink->InputPin();
  EXPECT_EQ(pIn->NewSegment(0, 620000000, 1.0), S_OK);
  EXPECT_EQ(Deliver(64, 0, 5120000, true), S_OK);
  EXPECT_EQ(Deliver(64, 5120000, 10240000), S_OK);
  EXPECT_EQ(Deliver(17, -1, -1), S_OK);  // no time at all
  EXPECT_EQ(pIn->BeginFlush(), S_OK);
  EXPECT_EQ(Deliver(64, 10240000, 15360000), S_FALSE);
  EXPECT_EQ(pIn->EndFlush(), S_OK);
  EXPECT_EQ(pIn->NewSegment(50000000, 620000000, 2.0), S_OK);
  EXPECT_EQ(Deliver(0, 0, 0, true), S_OK);  // an empty sample is a sample
  EXPECT_EQ(pIn->EndOfStream(), S_OK);
  EXPECT_EQ(Deliver(64, 0, 1), VFW_E_SAMPLE_REJECTED_EOS);
  // Reads as start-stop, byte count, then flags: D for a discontinuity, R for a refused sample.
  // Refused deliveries keep their place in the order, so the one made during the flush stands
  // between BeginFlush and EndFlush.
  EXPECT_EQ(m_trace.ToString(),
            "Sample(0-10,8,R) NewSegment(0,620000000,1) Sample(0-5120000,64,D) Sample(5120000-10240000,64) "
            "Sample(-,17) BeginFlush Sample(10240000-15360000,64,R) EndFlush NewSegment(50000000,620000000,2) "
            "Sample(0-0,0,D) EndOfStream Sample(0-1,64,R)");

  const SinkCounters c = m_pSink->Counters();
  // The four accepted samples hold 64, 64, 17 and 0 bytes, 145 in all. The two refused ones came
  // during the flush and after end-of-stream.
  EXPECT_EQ(c.cSamples, 4u);
  EXPECT_EQ(c.cbBytes, 64u + 64 + 17 + 0);
  EXPECT_EQ(c.cRefused, 2u);  // the stopped one was counted before Pause reset the figures
  EXPECT_EQ(c.cSegments, 2u);
  EXPECT_EQ(c.cEndOfStream, 1u);
  EXPECT_EQ(c.rtSegmentStart, 50000000);
  EXPECT_EQ(c.dSegmentRate, 2.0);

  // Stopping ends the refusal after end-of-stream; the next pause starts a fresh count.
  ASSERT_EQ(m_pSink->Stop(), S_OK);
  EXPECT_EQ(pIn->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(m_pAllocator->Commit(), S_OK);  // Stop decommitted it, as an input pin does
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_EQ(Deliver(8, 0, 10), S_OK);
  EXPECT_EQ(m_pSink->Counters().cSamples, 1u);
}

// A sink without observers takes a shorter way through Receive: it must answer and count as an observed
// one does, in every state.
TEST_F(SinkTest, AnswersAndCountsAlikeWithAndWithoutAnObserver) {
  for (const bool bObserve : {true, false}) {
    SCOPED_TRACE(bObserve ? "observed" : "without observers");
    Remake(bObserve);
    ConnectAndCommit();
    IPin* pIn = m_pSink->InputPin();
    EXPECT_EQ(Deliver(8, 0, 10), VFW_E_WRONG_STATE);
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    EXPECT_EQ(Deliver(64, 0, 100), S_OK);
    EXPECT_EQ(Deliver(32, 100, kNoStop), S_OK);
    // The sample before ended at 100 as well, so the start-only sample from 100 leaves the figure
    // where it was.
    EXPECT_EQ(m_pSink->Counters().rtLastEnd, 100) << "no stop time: the start is the end";
    EXPECT_EQ(Deliver(17, -1, -1), S_OK);
    EXPECT_EQ(m_pSink->Counters().rtLastEnd, 100) << "no time: the last end stays";
    EXPECT_EQ(Deliver(0, 200, 300), S_OK);
    EXPECT_EQ(pIn->BeginFlush(), S_OK);
    EXPECT_EQ(Deliver(8, 300, 400), S_FALSE);
    EXPECT_EQ(pIn->EndFlush(), S_OK);
    // Going from paused to running keeps the counters: the totals below include samples from both
    // states.
    ASSERT_EQ(m_pSink->Run(0), S_OK);
    EXPECT_EQ(Deliver(8, 300, 400), S_OK);
    EXPECT_EQ(pIn->EndOfStream(), S_OK);
    EXPECT_EQ(Deliver(8, 400, 500), VFW_E_SAMPLE_REJECTED_EOS);
    ASSERT_EQ(m_pSink->Stop(), S_OK);
    ASSERT_EQ(m_pAllocator->Commit(), S_OK);  // Stop decommitted it
    EXPECT_EQ(Deliver(8, 400, 500), VFW_E_WRONG_STATE) << "stopped after the end";

    SinkCounters c = m_pSink->Counters();
    // Accepted are 64, 32, 17, 0 and 8 bytes: five samples, four of them with data, 121 bytes.
    // Refused are the deliveries during the flush, after end-of-stream and after the stop. The
    // last accepted sample ran from 300 to 400, and the refused ones up to 500 do not move
    // rtLastEnd.
    EXPECT_EQ(c.cSamples, 5u);
    EXPECT_EQ(c.cDataSamples, 4u);
    EXPECT_EQ(c.cbBytes, 64u + 32 + 17 + 0 + 8);
    EXPECT_EQ(c.cRefused, 3u);
    EXPECT_EQ(c.rtLastEnd, 400);
    EXPECT_EQ(c.cEndOfStream, 1u);

    // Leaving the stopped state starts the count afresh, the samples without data too.
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    EXPECT_EQ(Deliver(0, 0, 1), S_OK);
    c = m_pSink->Counters();
    EXPECT_EQ(c.cSamples, 1u);
    EXPECT_EQ(c.cDataSamples, 0u);
    EXPECT_EQ(c.cRefused, 0u);
    ASSERT_EQ(m_pSink->Stop(), S_OK);
  }
}

// Notes any two of its calls that overlap.
class OverlapWatch final : public CSinkObserver {
 public:
  // Refused samples are reported to observers too, so only those marked accepted are counted.
  void OnSample(const SinkSample& sample) override {
    Enter();
    if (sample.bAccepted) ++m_cAccepted;
    Leave();
  }
  void OnBeginFlush() override {
    Enter();
    Leave();
  }
  void OnEndFlush() override {
    Enter();
    Leave();
  }
  int Overlaps() const { return m_cOverlaps.load(); }
  ULONGLONG Accepted() const { return m_cAccepted; }  // once the calls are over

 private:
  // exchange sets the flag and returns its old value in one step. If a second thread enters before
  // the first has left, it gets true back and the overlap is counted; a separate test and set
  // could miss it.
  void Enter() {
    if (m_bInside.exchange(true)) ++m_cOverlaps;
  }
  void Leave() { m_bInside.store(false); }

  std::atomic<bool> m_bInside{false};
  std::atomic<int> m_cOverlaps{0};
  ULONGLONG m_cAccepted = 0;  // only inside a call, which the sink makes one at a time
};

// Several threads deliver at once while another flushes and reads the counters: every sample is answered
// once and counted once, and the observer, when there is one, is never called twice at the same time.
TEST_F(SinkTest, ConcurrentDeliveriesAreCountedExactlyAndObservedOneAtATime) {
  // Equal to the four buffers that ConnectAndCommit asks for. Each thread holds at most one sample
  // at a time, so there is a buffer for each of them.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  for (const bool bObserve : {true, false}) {
    SCOPED_TRACE(bObserve ? "observed" : "without observers");
    Remake(false);  // the trace would only grow
    OverlapWatch watch;
    if (bObserve) m_pSink->AddObserver(&watch);
    ConnectAndCommit(16);
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    struct Tally {
      ULONGLONG cAccepted = 0, cWithData = 0, cbBytes = 0, cRefused = 0, cOther = 0;
    };
    // One entry per thread, sized before the threads start so that their references stay valid.
    // The entries need no lock: each is written by its own thread and read only after the join.
    std::vector<Tally> tallies(kThreads);
    std::atomic<int> cRunning{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads are already running;
      // the rest is shared by reference and outlives them.
      threads.emplace_back([&, t] {
        Tally& tally = tallies[t];
        for (int i = 0; i < kPerThread; ++i) {
          // Every fifth sample is empty; the others hold 1 to 16 bytes, which just fits the
          // 16-byte buffers. With t = 2, i = 7 gives 1 + 9 % 16 = 10 bytes and i = 10 gives 0.
          const LONG cb = i % 5 == 0 ? 0 : 1 + (i + t) % 16;
          const HRESULT hr = Deliver(cb, i, i + 1);
          if (hr == S_OK) {
            ++tally.cAccepted;
            if (cb > 0) ++tally.cWithData;
            tally.cbBytes += static_cast<ULONGLONG>(cb);
          } else if (hr == S_FALSE) {
            ++tally.cRefused;
          } else {
            ++tally.cOther;
          }
        }
        --cRunning;
      });
    }
    IPin* pIn = m_pSink->InputPin();
    ULONGLONG cLastSeen = 0;
    while (cRunning.load() > 0) {
      const SinkCounters c = m_pSink->Counters();
      // A finished delivery adds to one of the two figures and a flush resets neither, so their
      // sum may only grow from one reading to the next.
      EXPECT_GE(c.cSamples + c.cRefused, cLastSeen);
      EXPECT_LE(c.cDataSamples, c.cSamples);
      cLastSeen = c.cSamples + c.cRefused;
      EXPECT_EQ(pIn->BeginFlush(), S_OK);
      // Each flush is closed within the same pass, so the sink is not left flushing when the loop
      // ends.
      EXPECT_EQ(pIn->EndFlush(), S_OK);
      std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();

    Tally all;
    for (const Tally& tally : tallies) {
      all.cAccepted += tally.cAccepted;
      all.cWithData += tally.cWithData;
      all.cbBytes += tally.cbBytes;
      all.cRefused += tally.cRefused;
      all.cOther += tally.cOther;
    }
    const SinkCounters c = m_pSink->Counters();
    EXPECT_EQ(all.cOther, 0u);
    // 4 x 3000 = 12000 answers. How many of them are refusals depends on when the flushes fall, so
    // the sink's counters are compared with the threads' own tallies and not with fixed numbers.
    EXPECT_EQ(all.cAccepted + all.cRefused, static_cast<ULONGLONG>(kThreads) * kPerThread);
    EXPECT_EQ(c.cSamples, all.cAccepted);
    EXPECT_EQ(c.cDataSamples, all.cWithData);
    EXPECT_EQ(c.cbBytes, all.cbBytes);
    EXPECT_EQ(c.cRefused, all.cRefused);
    if (bObserve) {
      EXPECT_EQ(watch.Overlaps(), 0);
      EXPECT_EQ(watch.Accepted(), all.cAccepted);
    }
    // The threads are joined and the sink is stopped before watch goes out of scope, so no
    // delivery can still be calling it.
    ASSERT_EQ(m_pSink->Stop(), S_OK);
  }
}

TEST_F(SinkTest, StopDecommitsTheAllocatorSoABlockedSourceIsLetGo) {
  ConnectAndCommit();
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  ASSERT_EQ(m_pSink->Stop(), S_OK);
  IMediaSample* pSample = nullptr;
  // With flags of 0 this call would wait for a free buffer if the allocator were still committed
  // and had run out; decommitted, it has to fail and hands out no sample.
  EXPECT_NE(m_pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
}

TEST_F(SinkTest, ByteWriterGetsTheAcceptedBytesInOrder) {
  std::FILE* pFile = std::tmpfile();
  ASSERT_NE(pFile, nullptr);
  CByteWriter writer(pFile);
  m_pSink->AddObserver(&writer);
  ConnectAndCommit(64);
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  // Each delivery has its own fill value, so the file's content shows which samples arrived and in
  // what order.
  Deliver(64, 0, 1, false, 1);
  Deliver(3, 1, 2, false, 2);
  m_pSink->InputPin()->BeginFlush();
  Deliver(5, 2, 3, false, 9);  // refused: must not reach the file
  m_pSink->InputPin()->EndFlush();
  Deliver(10, 0, 1, true, 3);
  m_pSink->InputPin()->EndOfStream();
  EXPECT_TRUE(writer.Ok());
  // 64 + 3 + 10; the five refused bytes are left out.
  EXPECT_EQ(writer.BytesWritten(), 77u);
  std::string want = std::string(64, '\1') + std::string(3, '\2') + std::string(10, '\3');
  // Larger than the 77 bytes expected, so surplus bytes in the file would be read and make the
  // comparison fail.
  std::string got(100, '\0');
  // A stream that was just written to must be repositioned before it is read.
  std::rewind(pFile);
  got.resize(std::fread(got.data(), 1, got.size(), pFile));
  EXPECT_EQ(got, want);
  std::fclose(pFile);
}

// Stays inside its call until released, as the CLI's output writer does on a full pipe.
class BlockedWriter final : public CSinkObserver {
 public:
  void OnSample(const SinkSample&) override {
    std::unique_lock lock(m_mutex);
    m_bInside = true;
    m_cv.notify_all();
    // Waiting gives up the mutex, so WaitInside and Release can take it while the call is stuck
    // here. m_bReleased is never reset: once released, later calls pass straight through.
    m_cv.wait(lock, [this] { return m_bReleased; });
  }
  bool WaitInside() {
    std::unique_lock lock(m_mutex);
    // Returns the flag's value when the time is up, so a delivery that never arrives yields false
    // instead of a hang. The predicate also covers a call that was inside before the wait began.
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_bInside; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_bReleased = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bInside = false;
  bool m_bReleased = false;
};

TEST_F(SinkTest, CountersCanBeReadWhileAnObserverIsBlockedInAWrite) {
  BlockedWriter writer;
  m_pSink->AddObserver(&writer);
  ConnectAndCommit();
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  std::thread worker([this] { EXPECT_EQ(Deliver(64, 0, 10), S_OK); });
  ASSERT_TRUE(writer.WaitInside());
  // The progress bar's reader: the counters already hold the sample, and reading them does not wait.
  auto reader = std::async(std::launch::async, [this] { return m_pSink->Counters(); });
  const bool bAnswered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The writer is let go and the worker joined before the result is asserted: a failing ASSERT
  // returns at once, and destroying a thread that is still joinable ends the whole process.
  writer.Release();
  worker.join();
  ASSERT_TRUE(bAnswered) << "Counters() waited for the blocked observer";
  EXPECT_EQ(reader.get().cSamples, 1u);
}

// The options that keep a source's stream running while a test changes it: a pace per delivery, and one
// delivery held until a flush (or a stop) lets it go, refused.
TEST_F(SinkTest, PacedAndHeldDeliveries) {
  SinkOptions options;
  // 20 ms for each delivery, so the two timed below take at least 40 ms. Only a lower bound is
  // checked, since a sleep may last longer.
  options.dwReceiveDelayMicroseconds = 20000;
  // Counted from 1 in each run: the first two deliveries pass and the third is held.
  options.nHoldSample = 3;
  Make(options);
  ConnectAndCommit();
  EXPECT_EQ(MemInput()->ReceiveCanBlock(), S_OK);
  IPin* pIn = m_pSink->InputPin();
  // Polls in steps of 1 ms, up to 10000 times, and reports whether a delivery is held in the end,
  // so a missing hold fails the test instead of hanging it.
  auto waitHeld = [this] {
    for (int i = 0; i < 10000 && !m_pSink->IsHoldingDelivery(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_pSink->IsHoldingDelivery();
  };
  for (const bool bReleaseByStop : {false, true}) {
    SCOPED_TRACE(bReleaseByStop ? "released by a stop" : "released by a flush");
    m_trace.Clear();
    // The stop that ended the pass before decommitted the allocator, so it has to be committed
    // again before samples can be had.
    ASSERT_EQ(m_pAllocator->Commit(), S_OK);
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Deliver(8, 0, 1), S_OK);
    EXPECT_EQ(Deliver(8, 1, 2), S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
    HRESULT hrHeld = E_FAIL;
    std::thread worker([&] { hrHeld = Deliver(8, 2, 3); });
    ASSERT_TRUE(waitHeld());
    // The held delivery has been neither accepted nor refused yet and is missing from the sample
    // count.
    EXPECT_EQ(m_pSink->Counters().cSamples, 2u);
    if (bReleaseByStop) {
      ASSERT_EQ(m_pSink->Stop(), S_OK);
      worker.join();
      // The answer follows from what ended the hold: a stop gives the wrong-state error, a flush
      // gives S_FALSE.
      EXPECT_EQ(hrHeld, VFW_E_WRONG_STATE);
      EXPECT_EQ(m_trace.ToString(), "Sample(0-1,8) Sample(1-2,8) Sample(2-3,8,R)");
      continue;
    }
    ASSERT_EQ(pIn->BeginFlush(), S_OK);
    // Joined between BeginFlush and EndFlush so that the refused sample is certain to be traced
    // between them, as the string below expects.
    worker.join();
    EXPECT_EQ(hrHeld, S_FALSE);
    ASSERT_EQ(pIn->EndFlush(), S_OK);
    EXPECT_EQ(Deliver(8, 0, 1), S_OK) << "one hold per run";
    EXPECT_EQ(m_trace.ToString(), "Sample(0-1,8) Sample(1-2,8) BeginFlush Sample(2-3,8,R) EndFlush Sample(0-1,8)");
    ASSERT_EQ(m_pSink->Stop(), S_OK);
  }
}

// What the Windows suites set up: their own type filter, a renderer's flag for the graph manager, and a
// hold armed for one run only (a later run must not be caught again, or the test that armed it hangs).
TEST_F(SinkTest, AGivenTypeFilterARendererFlagAndAOneOffHold) {
  SinkOptions options;
  // A given filter replaces the built-in set: PCM, which a default sink accepts, is refused here.
  // The comparison with 0 turns the BOOL into a bool.
  options.accept = [](const AM_MEDIA_TYPE& mt) { return IsEqualGUID(mt.subtype, WaveFormatSubtype(0x55)) != 0; };
  Make(options);
  IPin* pIn = m_pSink->InputPin();
  AM_MEDIA_TYPE pcm = AudioType(MEDIASUBTYPE_PCM);
  EXPECT_EQ(pIn->QueryAccept(&pcm), S_FALSE);
  EXPECT_EQ(pIn->ReceiveConnection(&m_source.Pin(), &pcm), VFW_E_TYPE_NOT_ACCEPTED);

  IAMFilterMiscFlags* pFlags = nullptr;
  ASSERT_EQ(m_pSink->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&pFlags)), S_OK);
  EXPECT_EQ(pFlags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
  pFlags->Release();

  ConnectAndCommit();
  EXPECT_EQ(MemInput()->ReceiveCanBlock(), S_FALSE);
  m_pSink->HoldDelivery(2);
  // The answer follows the current settings: with neither a pace nor a hold it was S_FALSE, and
  // arming the hold alone changes it.
  EXPECT_EQ(MemInput()->ReceiveCanBlock(), S_OK);
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_EQ(Deliver(8, 0, 1), S_OK);
  HRESULT hrHeld = E_FAIL;
  std::thread worker([&] { hrHeld = Deliver(8, 1, 2); });
  for (int i = 0; i < 10000 && !m_pSink->IsHoldingDelivery(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // EXPECT and not ASSERT, so that a failure still reaches the flush and the join that the running
  // worker needs.
  EXPECT_TRUE(m_pSink->IsHoldingDelivery());
  ASSERT_EQ(pIn->BeginFlush(), S_OK);
  worker.join();
  EXPECT_EQ(hrHeld, S_FALSE);
  ASSERT_EQ(pIn->EndFlush(), S_OK);
  ASSERT_EQ(m_pSink->Stop(), S_OK);

  m_trace.Clear();
  ASSERT_EQ(m_pAllocator->Commit(), S_OK);
  // Unlike nHoldSample, which catches a delivery in each run, HoldDelivery was used up by the run
  // before. The second delivery now passes, and ReceiveCanBlock is back to S_FALSE.
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_EQ(Deliver(8, 0, 1), S_OK);
  EXPECT_EQ(Deliver(8, 1, 2), S_OK) << "the next run is not held";
  EXPECT_EQ(m_trace.ToString(), "Sample(0-1,8) Sample(1-2,8)");
  EXPECT_EQ(MemInput()->ReceiveCanBlock(), S_FALSE);
  ASSERT_EQ(m_pSink->Stop(), S_OK);
}

TEST_F(SinkTest, WaitForEndOfStream) {
  ConnectAndCommit();
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  EXPECT_FALSE(m_pSink->WaitForEndOfStream(20));
  std::thread worker([this] {
    Deliver(8, 0, 1);
    m_pSink->InputPin()->EndOfStream();
  });
  EXPECT_TRUE(m_pSink->WaitForEndOfStream(10000));
  worker.join();
  // A flush takes the end back: a seek that follows it streams on.
  m_pSink->InputPin()->BeginFlush();
  m_pSink->InputPin()->EndFlush();
  // A timeout of 0 only asks for the present state, which the flush has reset.
  EXPECT_FALSE(m_pSink->WaitForEndOfStream(0));
}

TEST_F(SinkTest, CompletionIsPostedToTheGraphOnceRunning) {
  CHostGraph* pGraph = nullptr;
  ASSERT_EQ(CHostGraph::Create(&pGraph), S_OK);
  // Joining the graph is what gives the sink somewhere to post its events.
  ASSERT_EQ(pGraph->AddFilter(m_pSink, L"sink"), S_OK);
  ConnectAndCommit();
  ASSERT_EQ(m_pSink->Pause(), S_OK);
  m_pSink->InputPin()->EndOfStream();
  EXPECT_TRUE(pGraph->Events().empty());  // a paused renderer holds its completion
  ASSERT_EQ(m_pSink->Run(0), S_OK);
  std::vector<GraphEvent> events = pGraph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].lCode, EC_COMPLETE);
  // The event carries the sink as an IBaseFilter pointer. The cast picks that base before the
  // conversion to an integer, since a class with several interfaces may have a different address
  // for each.
  EXPECT_EQ(events[0].lParam2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSink)));

  // While running, end-of-stream completes at once; a flushed one never does.
  m_pSink->InputPin()->BeginFlush();
  // Falls inside the flush, so it posts nothing and is not made up for after EndFlush: the count
  // stays at 1 until the next end-of-stream.
  m_pSink->InputPin()->EndOfStream();
  m_pSink->InputPin()->EndFlush();
  EXPECT_EQ(pGraph->Events().size(), 1u);
  m_pSink->InputPin()->EndOfStream();
  EXPECT_EQ(pGraph->Events().size(), 2u);
  m_pSink->Stop();
  pGraph->Release();
}

TEST_F(SinkTest, SeekingPassesToTheConnectedPin) {
  LONGLONG rt = 0;
  EXPECT_EQ(m_pSink->GetDuration(&rt), VFW_E_NOT_CONNECTED);

  ConnectAndCommit();
  ASSERT_EQ(m_pSink->GetDuration(&rt), S_OK);
  // 62 seconds in units of 100 ns, the fake source's own answer. The query leaves no entry in
  // seekCalls, which holds just the two calls made below.
  EXPECT_EQ(rt, 620000000);
  LONGLONG rtStart = 50000000, rtStop = 70000000;
  EXPECT_EQ(m_pSink->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, &rtStop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(m_pSink->SetRate(2.0), S_OK);
  ASSERT_EQ(m_source.Pin().seekCalls.size(), 2u);
  // The 1 after each position is AM_SEEKING_AbsolutePositioning, so the flags are seen to arrive
  // unchanged along with the times.
  EXPECT_EQ(m_source.Pin().seekCalls[0], "SetPositions(50000000,1,70000000,1)");
  EXPECT_EQ(m_source.Pin().seekCalls[1], "SetRate(2.000000)");

  // An upstream pin without IMediaSeeking: nothing to pass to.
  m_pAllocator->Decommit();
  m_pAllocator->Release();
  // TearDown would otherwise release the allocator a second time.
  m_pAllocator = nullptr;
  m_pSink->InputPin()->Disconnect();
  CFakeFilter plain{"plain", &m_log, PINDIR_OUTPUT, /*bSeeking=*/false};
  AM_MEDIA_TYPE mt = AudioType(WaveFormatSubtype(0x50));
  ASSERT_EQ(m_pSink->InputPin()->ReceiveConnection(&plain.Pin(), &mt), S_OK);
  EXPECT_EQ(m_pSink->GetDuration(&rt), E_NOTIMPL);
  // plain is local to this test and gone before TearDown runs, so the sink has to let go of its
  // pin here.
  m_pSink->InputPin()->Disconnect();
}

}  // namespace
}  // namespace quorvel::host
