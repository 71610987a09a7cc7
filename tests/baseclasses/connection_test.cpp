// Connecting an output pin to an input pin: which types are tried in which order, what a refusal
// looks like, and which allocator the connection ends up with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixture.h"

namespace {

using bc_test::AudioType;
using bc_test::SubtypeOf;
using bc_test::TestSink;
using bc_test::TestSource;
using bc_test::TestStream;
using Events = std::vector<std::string>;

// One source with a single output stream and one sink, unconnected when a test starts. Tests
// script the two pins through their public fields, connect them, then read back the traces, which
// record the calls a pin received in order.
struct Connection : ::testing::Test {
  // The fixture keeps one reference on each filter until its destructor. The stream pointer is
  // borrowed from the source and must not be used once the source is released.
  Connection() : source(new TestSource()), sink(new TestSink()) {
    source->AddRef();
    sink->AddRef();
    stream = source->AddStreams(1);
  }
  ~Connection() override {
    // Stopping comes first because an active pin refuses Disconnect with VFW_E_NOT_STOPPED, and a
    // test may end, or fail an assertion, while the source is still paused.
    source->Stop();
    // Both ends are disconnected before the releases, since connected pins hold references to each
    // other. On a pin that never connected the call is harmless and returns S_FALSE.
    stream->Disconnect();
    sink->Pin()->Disconnect();
    source->Release();
    sink->Release();
  }
  // A null type leaves the pins to find one from their own lists; a complete type is the only one
  // tried.
  HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr) {
    return static_cast<IPin*>(stream)->Connect(sink->Pin(), pmt);
  }
  TestSource* source;
  TestStream* stream;
  TestSink* sink;
};

TEST_F(Connection, CallersTypeIsCheckedStoredThenOffered) {
  const CMediaType mt = stream->offered;
  ASSERT_EQ(Connect(&mt), S_OK);
  EXPECT_EQ(stream->trace.Events(), (Events{"check:55", "set:55"}));
  EXPECT_EQ(sink->trace.Events(), (Events{"receive-connection"}));
  EXPECT_TRUE(stream->CurrentMediaType() == mt);

  IPin* connected = nullptr;
  ASSERT_EQ(static_cast<IPin*>(stream)->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(connected, static_cast<IPin*>(sink->Pin()));
  // ConnectedTo hands out a reference, which must be given back or the sink would outlive the
  // fixture.
  connected->Release();
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(static_cast<IPin*>(stream)->ConnectionMediaType(&copy), S_OK);
  EXPECT_TRUE(*static_cast<CMediaType*>(&copy) == mt);
  // The format block must be a separate copy: if it were shared, FreeMediaType would free the
  // block the pin still uses.
  EXPECT_NE(copy.pbFormat, stream->CurrentMediaType().pbFormat);
  FreeMediaType(copy);

  EXPECT_EQ(Connect(&mt), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(stream->Disconnect(), S_OK);
  EXPECT_FALSE(stream->IsConnected());
  EXPECT_EQ(stream->CurrentMediaType().majortype, GUID_NULL);
  // A repeated Disconnect has nothing to undo and says so with a success code, not an error.
  EXPECT_EQ(stream->Disconnect(), S_FALSE);
}

// What the stream's type check returns, and what Connect must make of it. S_FALSE and the general
// errors E_FAIL and E_INVALIDARG become VFW_E_TYPE_NOT_ACCEPTED, while a more specific error
// passes through.
struct RefusalCase {
  const char* name;
  HRESULT check;
  HRESULT expected;
};

class Refusal : public Connection, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, RefusedTypesNeverReachTheOtherPin) {
  stream->check_result = GetParam().check;
  const CMediaType mt = stream->offered;
  EXPECT_EQ(Connect(&mt), GetParam().expected);
  // No "set" event follows the check, so a refused type is never stored and the sink is never
  // asked.
  EXPECT_EQ(stream->trace.Events(), (Events{"check:55"}));
  EXPECT_TRUE(sink->trace.Events().empty());
  EXPECT_FALSE(stream->IsConnected());
  EXPECT_FALSE(sink->Pin()->IsConnected());
  // QueryAccept gives CheckMediaType's verdict, S_FALSE for a failure.
  const HRESULT accept = static_cast<IPin*>(stream)->QueryAccept(&mt);
  EXPECT_EQ(accept, FAILED(GetParam().check) ? S_FALSE : GetParam().check);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Refusal,
    ::testing::Values(RefusalCase{"s_false", S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"e_fail", E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"e_invalidarg", E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"specific_error_kept", VFW_E_NO_ACCEPTABLE_TYPES,
                                  VFW_E_NO_ACCEPTABLE_TYPES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, DownstreamTypesComeFirstThenOurs) {
  // The sink offers 0x50 then 0x55; our pin refuses 0x50 and accepts 0x55 (its own type).
  sink->offered_types = {AudioType(SubtypeOf(0x50), 40, 1), stream->offered};
  // Both pins list 0x55, yet it is checked once: the search ends at the first type that connects.
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(stream->trace.Events(), (Events{"check:50", "check:55", "set:55"}));
  EXPECT_TRUE(stream->CurrentMediaType() == stream->offered);
}

TEST_F(Connection, OwnTypeWhenTheDownstreamOnesAreRefused) {
  sink->offered_types = {AudioType(SubtypeOf(0x50), 40, 1), AudioType(SubtypeOf(1), 18, 1)};
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(stream->trace.Events(), (Events{"check:50", "check:1", "check:55", "set:55"}));
}

TEST_F(Connection, DownstreamTypeWinsWhenBothWouldDo) {
  // With every type acceptable to our pin, the result depends on the order of the lists alone, and
  // the sink's subtype 1 beats our own 0x55.
  stream->accept_any = true;
  sink->offered_types = {AudioType(SubtypeOf(1), 18, 1)};
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(stream->CurrentMediaType().subtype, SubtypeOf(1));
}

TEST_F(Connection, TypeRefusedDownstreamLeavesNoCurrentType) {
  // Our pin stores the type before the sink is asked, so a refusal by the sink has to clear it
  // again.
  sink->accept = [](const CMediaType&) { return S_FALSE; };
  EXPECT_EQ(Connect(), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(stream->trace.Events(), (Events{"check:55", "set:55"}));
  EXPECT_FALSE(stream->IsConnected());
  EXPECT_EQ(stream->CurrentMediaType().majortype, GUID_NULL);
}

TEST_F(Connection, NothingToTry) {
  stream->offered.InitMediaType();  // our pin can build no type
  // Having no candidate at all gives a different code from having candidates that were all
  // refused.
  EXPECT_EQ(Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(stream->IsConnected());
}

TEST_F(Connection, PartialTypeFiltersTheCandidates) {
  stream->accept_any = true;
  sink->offered_types = {AudioType(SubtypeOf(1), 18, 1), AudioType(SubtypeOf(0x50), 40, 1)};
  // Major type and subtype are set but no format type, which makes this a filter on the lists
  // instead of a type to connect with. Subtype 1 comes first and would be accepted, but it does
  // not match and is not even checked.
  CMediaType partial(&MEDIATYPE_Audio);
  const GUID sub = SubtypeOf(0x50);
  partial.SetSubtype(&sub);
  ASSERT_EQ(Connect(&partial), S_OK);
  EXPECT_EQ(stream->trace.Events(), (Events{"check:50", "set:50"}));
}

TEST_F(Connection, SameDirectionIsRefused) {
  auto* other = new TestSource();
  other->AddRef();
  TestStream* other_stream = other->AddStreams(1);
  EXPECT_EQ(static_cast<IPin*>(stream)->Connect(other_stream, &stream->offered),
            VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(stream->IsConnected());
  EXPECT_FALSE(other_stream->IsConnected());
  other->Release();
}

TEST_F(Connection, NotWhileActive) {
  ASSERT_EQ(Connect(&stream->offered), S_OK);
  // S_FALSE from a fill means end of stream in the base classes, so the paused source has no data
  // to deliver.
  stream->fill_script = [](int) { return S_FALSE; };
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(stream->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(stream->Disconnect(), S_OK);
  // The pin is unconnected now, so only the active state can cause the refusal that follows.
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(Connect(&stream->offered), VFW_E_NOT_STOPPED);
}

// --- allocator choice -----------------------------------------------------------------------------

struct AllocatorCase {
  const char* name;
  TestSink::AllocatorOffer offer;
  // The most bytes per buffer the capped allocator grants; 0 in the cases that do not use it.
  LONG cap;
  bool refuse_own_notify;   // NotifyAllocator fails for the sink's own allocator
  bool refuse_all_notify;
  HRESULT expected;
  // One call for each allocator tried, so 2 means the first was given up and our own was tried
  // next.
  size_t decide_calls;
  bool first_is_sinks;      // the first DecideBufferSize was given the sink's allocator
  const char* notified;     // which allocator the sink accepted
};

class AllocatorChoice : public Connection, public ::testing::WithParamInterface<AllocatorCase> {};

TEST_P(AllocatorChoice, DownstreamFirstThenOurOwn) {
  const AllocatorCase& c = GetParam();
  sink->offer = c.offer;
  sink->cap_bytes = c.cap;
  sink->refuse_all_notify = c.refuse_all_notify;
  if (c.refuse_own_notify) sink->notify_refused = {sink->OwnAllocator()};
  sink->requirements = ALLOCATOR_PROPERTIES{2, 100, 0, 0};  // alignment 0 must reach us as 1

  EXPECT_EQ(Connect(&stream->offered), c.expected);
  // Asserted, not just expected, because the checks below index into this list.
  ASSERT_EQ(stream->allocators_seen.size(), c.decide_calls);
  if (c.decide_calls > 0) {
    EXPECT_EQ(stream->allocators_seen[0] == sink->OwnAllocator(), c.first_is_sinks);
  }
  if (c.decide_calls > 1) {
    EXPECT_NE(stream->allocators_seen[1], sink->OwnAllocator());
  }
  // Every attempt starts from the sink's own request, so a failed first attempt must not change
  // what the second one sees.
  for (const ALLOCATOR_PROPERTIES& seen : stream->requests_seen) {
    EXPECT_EQ(seen.cBuffers, 2);
    EXPECT_EQ(seen.cbBuffer, 100);
    EXPECT_EQ(seen.cbAlign, 1);
  }
  if (SUCCEEDED(c.expected)) {
    ASSERT_EQ(sink->allocators_notified.size(), 1u);
    EXPECT_EQ(sink->allocators_notified[0], c.notified);
    ASSERT_NE(stream->Allocator(), nullptr);
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(stream->Allocator()->GetProperties(&granted), S_OK);
    // The request was for 2 buffers of 100 bytes, but our pin settles on 4 of at least 1024. That
    // is why a cap of 512 counts as too little and sends the connection to the second allocator.
    EXPECT_EQ(granted.cBuffers, 4);
    EXPECT_GE(granted.cbBuffer, 1024);
  } else {
    EXPECT_FALSE(stream->IsConnected());
    EXPECT_EQ(stream->Allocator(), nullptr);
    // The other pin had accepted the connection and is told to let go of it again.
    EXPECT_EQ(sink->trace.Count("disconnect"), 1u);
    EXPECT_FALSE(sink->Pin()->IsConnected());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocatorChoice,
    ::testing::Values(
        AllocatorCase{"downstream", TestSink::AllocatorOffer::kOwn, 0, false, false, S_OK, 1, true, "own"},
        AllocatorCase{"downstream_has_none", TestSink::AllocatorOffer::kNone, 0, false, false, S_OK, 1,
                      false, "other"},
        AllocatorCase{"downstream_grants_less", TestSink::AllocatorOffer::kCapped, 512, false, false, S_OK,
                      2, false, "other"},
        AllocatorCase{"downstream_notify_fails", TestSink::AllocatorOffer::kOwn, 0, true, false, S_OK, 2,
                      true, "other"},
        AllocatorCase{"every_notify_fails", TestSink::AllocatorOffer::kOwn, 0, false, true, E_FAIL, 2,
                      true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, DownstreamRequirementsAreHandedOn) {
  sink->requirements = ALLOCATOR_PROPERTIES{3, 4096, 16, 8};
  ASSERT_EQ(Connect(&stream->offered), S_OK);
  ASSERT_EQ(stream->requests_seen.size(), 1u);
  EXPECT_EQ(stream->requests_seen[0].cBuffers, 3);
  EXPECT_EQ(stream->requests_seen[0].cbBuffer, 4096);
  // A nonzero alignment is handed on unchanged; only 0 is raised to 1.
  EXPECT_EQ(stream->requests_seen[0].cbAlign, 16);
  EXPECT_EQ(stream->requests_seen[0].cbPrefix, 8);
}

TEST_F(Connection, ActiveCommitsInactiveDecommits) {
  ASSERT_EQ(Connect(&stream->offered), S_OK);
  IMemAllocator* allocator = stream->Allocator();
  IMediaSample* sample = nullptr;
  EXPECT_TRUE(FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)));
  // The qualified call runs the base class's version alone, bypassing any override, so the commit
  // is tested by itself.
  ASSERT_EQ(stream->CBaseOutputPin::Active(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // The sample goes back before the decommit, which cannot complete while a buffer is still out.
  sample->Release();
  ASSERT_EQ(stream->CBaseOutputPin::Inactive(), S_OK);
  EXPECT_TRUE(FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)));
}

}  // namespace
