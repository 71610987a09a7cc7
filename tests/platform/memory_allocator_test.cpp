// The memory allocator and its samples as pins and the streaming worker use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/memory_allocator.h"
#include "platform/windows_api.h"

namespace {

using quorvel::platform::CreateMemoryAllocator;

// The caller owns the one reference returned. If creation fails, the expectation records it and
// the result is null.
IMemAllocator* NewAllocator() {
  IMemAllocator* allocator = nullptr;
  EXPECT_EQ(CreateMemoryAllocator(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator)), S_OK);
  return allocator;
}

// With the default alignment of 1 and no prefix, the size asked for is the size granted. The
// caller has to decommit and release the allocator.
IMemAllocator* CommittedAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request{count, size, align, prefix}, actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  return allocator;
}

// With flags 0 this blocks while every sample is out, so a test on a single thread passes
// AM_GBF_NOWAIT where a sample might not be free. The caller owns one reference to the result.
IMediaSample* Take(IMemAllocator* allocator, DWORD flags = 0) {
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, flags), S_OK);
  return sample;
}

// A start line for `threads` threads: each arrives, then spins until all have, so that what they do next
// meets as closely as threads can. The spin yields: with more threads than free cores (a loaded machine,
// a sanitizer pinned to two cores, Wine) a pure spin holds the core that the last thread needs to arrive.
void ArriveAndWait(std::atomic<int>& ready, int threads) {
  ++ready;
  while (ready.load() < threads) std::this_thread::yield();
}

TEST(MemoryAllocator, CreationAndInterfaces) {
  // Starts non-null so that the refused request is seen to clear it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateMemoryAllocator(nullptr, IID_IPin, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CreateMemoryAllocator(nullptr, IID_IMemAllocator, nullptr), E_POINTER);
  IUnknown* outer = reinterpret_cast<IUnknown*>(&object);  // never called: the request is refused first
  EXPECT_EQ(CreateMemoryAllocator(outer, IID_IMemAllocator, &object), CLASS_E_NOAGGREGATION);

  IMemAllocator* allocator = NewAllocator();
  // Going to IUnknown and back must give the same pointer. Both extra references are released
  // before the end, so the final Release can reach 0.
  IUnknown* unknown = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IMemAllocator* again = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, allocator);
  EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &object), E_NOINTERFACE);
  again->Release();
  unknown->Release();
  // Filled with -1 so that the zeros of a new allocator can only come from GetProperties.
  ALLOCATOR_PROPERTIES props{-1, -1, -1, -1};
  EXPECT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 0);
  EXPECT_EQ(props.cbBuffer, 0);
  EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
  EXPECT_EQ(allocator->Release(), 0u);
}

// An outer object that aggregates the allocator and counts the references it receives.
class Outer final : public IUnknown {
 public:
  // COM lets an aggregated object be created only through IUnknown. The pointer received is the
  // inner object's own unknown, whose references don't count on the outer, so m_cRef is still 1
  // afterwards.
  Outer() { EXPECT_EQ(CreateMemoryAllocator(this, IID_IUnknown, reinterpret_cast<void**>(&m_pInner)), S_OK); }
  ~Outer() { m_pInner->Release(); }
  // Answers IUnknown itself, so that the pair has one identity, and passes other requests to the
  // inner unknown. The interfaces that come back from there take their references on this object.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return m_pInner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  // Doesn't delete at zero, because the test keeps the object on its stack. The initial count of 1
  // stands for that owner.
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
  std::atomic<ULONG> m_cRef{1};
  IUnknown* m_pInner = nullptr;
};

// The outer count goes from 1 to 2 with the allocator interface, to 3 and back while its identity
// is checked, to 3 and back for the sample, and ends at 1. A count that went to the inner object
// instead would show up as a missing step.
TEST(MemoryAllocator, AggregatedAllocatorCountsOnItsOuter) {
  Outer outer;
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator)), S_OK);
  EXPECT_EQ(outer.m_cRef, 2u);
  IUnknown* back = nullptr;
  // The allocator's QueryInterface has to delegate to the outer object, or this would return the
  // inner unknown and break COM's identity rule.
  ASSERT_EQ(allocator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, &outer) << "the identity is the outer object's";
  back->Release();
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = Take(allocator);
  EXPECT_EQ(outer.m_cRef, 3u) << "an outstanding sample holds the allocator";
  sample->Release();
  EXPECT_EQ(outer.m_cRef, 2u);
  allocator->Decommit();
  allocator->Release();
  EXPECT_EQ(outer.m_cRef, 1u);
}

struct PropertiesCase {
  ALLOCATOR_PROPERTIES request;
  HRESULT result;
  // Compared only when the result is S_OK; the zeros in the refused rows aren't used.
  LONG grantedSize;
};

TEST(MemoryAllocator, SetPropertiesRules) {
  // The alignment must be a positive power of two, which rules out 0, 3 and -4. The buffer grows
  // until prefix plus buffer is a multiple of it: with 128 and a prefix of 16 the sum is 144,
  // already nine units of 16, so nothing is added. In the last row, rounding 0x7FFFFFF0 up to a
  // multiple of 64 gives 0x80000000, one more than a LONG can hold.
  const PropertiesCase cases[] = {
      {{4, 8192, 1, 0}, S_OK, 8192},
      {{2, 100, 16, 0}, S_OK, 112},   // buffer grown to whole alignment units
      {{2, 100, 16, 8}, S_OK, 104},   // prefix and buffer together fill them: 8 + 104 = 112
      {{2, 128, 16, 16}, S_OK, 128},
      {{1, 1, 4096, 0}, S_OK, 4096},
      {{0, 0, 1, 0}, S_OK, 0},        // accepted; Commit refuses it
      {{1, 100, 0, 0}, VFW_E_BADALIGN, 0},
      {{1, 100, 3, 0}, VFW_E_BADALIGN, 0},
      {{1, 100, -4, 0}, VFW_E_BADALIGN, 0},
      {{-1, 100, 1, 0}, E_INVALIDARG, 0},
      {{1, -100, 1, 0}, E_INVALIDARG, 0},
      {{1, 100, 1, -1}, E_INVALIDARG, 0},
      {{1, 0x7FFFFFF0, 64, 0}, E_INVALIDARG, 0},  // the granted size would not fit a LONG
  };
  for (const PropertiesCase& c : cases) {
    // A new allocator for each row, so that one row's properties can't affect the next.
    IMemAllocator* allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request = c.request, actual{-1, -1, -1, -1};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.result) << c.request.cbBuffer << "/" << c.request.cbAlign;
    if (c.result == S_OK) {
      EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
      EXPECT_EQ(actual.cbBuffer, c.grantedSize) << c.request.cbBuffer << "/" << c.request.cbAlign;
      EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
      EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
      ALLOCATOR_PROPERTIES stored{};
      allocator->GetProperties(&stored);
      // The structure is four LONGs with no padding, so comparing the bytes compares the values.
      EXPECT_EQ(std::memcmp(&stored, &actual, sizeof stored), 0);
    } else {
      EXPECT_EQ(actual.cbBuffer, -1) << "untouched on failure";
    }
    allocator->Release();
  }
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES props{1, 1, 1, 0};
  EXPECT_EQ(allocator->SetProperties(nullptr, &props), E_POINTER);
  EXPECT_EQ(allocator->SetProperties(&props, nullptr), E_POINTER);
  allocator->Release();
}

TEST(MemoryAllocator, CommitStates) {
  IMemAllocator* allocator = NewAllocator();
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  // No properties have been set yet, so there is nothing to commit. The same error comes back
  // below for a count of 0, which SetProperties itself accepts.
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  ALLOCATOR_PROPERTIES request{0, 100, 1, 0}, actual{};
  allocator->SetProperties(&request, &actual);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);

  request = {1, 100, 1, 0};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Committing twice is harmless, and so is decommitting twice below. The properties are frozen
  // while the allocator is committed.
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  sample = Take(allocator);
  EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  // Decommit can't free the buffers while a sample is out, so the properties stay locked, now with
  // a different error. New samples are refused meanwhile. Once the last sample is back, new
  // properties are accepted and the next Commit builds buffers from them.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  sample->Release();  // the last one back: the buffers go
  request = {2, 50, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  IMediaSample* first = Take(allocator);
  IMediaSample* second = Take(allocator);
  EXPECT_EQ(first->GetSize(), 50);
  first->Release();
  second->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MemoryAllocator, RecommitWithSamplesOutKeepsTheBuffers) {
  IMemAllocator* allocator = CommittedAllocator(1, 256);
  IMediaSample* sample = Take(allocator);
  BYTE* before = nullptr;
  sample->GetPointer(&before);
  allocator->Decommit();
  // Committing again while the sample is out takes back the pending release of the buffers. The
  // sample's memory stays in use, so the allocator counts it as still out and has none to hand
  // over.
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* other = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&other, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT) << "still out";
  // The sample that was out comes back into the recommitted allocator and is handed out again.
  sample->Release();
  other = Take(allocator, AM_GBF_NOWAIT);
  ASSERT_NE(other, nullptr);
  BYTE* after = nullptr;
  other->GetPointer(&after);
  // The same address shows that the second Commit didn't allocate new buffers.
  EXPECT_EQ(after, before);
  other->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MemoryAllocator, BuffersAreAlignedPrefixedAndDisjoint) {
  // Prefix and buffer make 24 + 1000 = 1024, exactly 16 units of 64, so the granted size stays
  // 1000. It is the data pointer that is aligned to 64; the prefix lies in the 24 bytes before it.
  const LONG count = 5, size = 1000, align = 64, prefix = 24;
  IMemAllocator* allocator = CommittedAllocator(count, size, align, prefix);
  ALLOCATOR_PROPERTIES granted{};
  allocator->GetProperties(&granted);
  std::vector<IMediaSample*> samples;
  std::vector<BYTE*> pointers;
  for (LONG i = 0; i < count; ++i) {
    IMediaSample* sample = Take(allocator);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % align, 0u);
    EXPECT_EQ(sample->GetSize(), granted.cbBuffer);
    EXPECT_EQ(sample->GetActualDataLength(), granted.cbBuffer);
    // Prefix and buffer are ours to write (the sanitizers see any overrun).
    std::memset(data - prefix, static_cast<int>(i), static_cast<size_t>(prefix + granted.cbBuffer));
    samples.push_back(sample);
    pointers.push_back(data);
  }
  // A separate pass after all the buffers have been filled, each with its own index. Had two
  // overlapped, the later fill would have changed a byte of the earlier one at its start or end.
  for (LONG i = 0; i < count; ++i) {
    EXPECT_EQ(pointers[i][granted.cbBuffer - 1], static_cast<BYTE>(i)) << "no other buffer overlaps this one";
    EXPECT_EQ(pointers[i][-prefix], static_cast<BYTE>(i));
  }
  IMediaSample* extra = nullptr;
  // All five samples are out, so a caller that won't wait gets a timeout.
  EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  for (IMediaSample* sample : samples) sample->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MemoryAllocator, GetBufferBlocksUntilASampleReturns) {
  IMemAllocator* allocator = CommittedAllocator(1, 16);
  IMediaSample* held = Take(allocator);
  std::atomic<bool> returned{false};
  // Not atomic: the waiter writes it and this thread reads it only after the join.
  HRESULT waitResult = E_FAIL;
  std::thread waiter([&] {
    IMediaSample* sample = nullptr;
    waitResult = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    returned = true;
    if (sample != nullptr) sample->Release();
  });
  // Gives the waiter time to reach GetBuffer. If it is slow, the check below still passes, so the
  // pause can hide a failure but not cause a false one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned) << "GetBuffer returned while no sample was free";
  // The only thing that frees a sample here, so the waiter's success has to come from this
  // release.
  held->Release();
  waiter.join();
  EXPECT_EQ(waitResult, S_OK);
  allocator->Decommit();
  allocator->Release();
}

TEST(MemoryAllocator, DecommitWakesEveryBlockedCaller) {
  for (bool recommit : {false, true}) {
    IMemAllocator* allocator = CommittedAllocator(1, 16);
    IMediaSample* held = Take(allocator);
    std::atomic<int> failed{0};
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        ++started;
        IMediaSample* sample = nullptr;
        if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED) ++failed;
        if (sample != nullptr) sample->Release();
      });
    }
    // Every waiter running (a thread's start may take longer than the pause on a loaded machine or in
    // Wine, and one that came after the recommit would wait for the held sample), then time to block.
    while (started.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    allocator->Decommit();
    // A commit right after the decommit must not keep the woken callers waiting.
    if (recommit) allocator->Commit();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(failed.load(), 3) << "recommit " << recommit;
    held->Release();
    allocator->Decommit();
    allocator->Release();
  }
}

TEST(MemoryAllocator, OutstandingSamplesKeepTheAllocatorAlive) {
  IMemAllocator* allocator = CommittedAllocator(2, 32);
  IMediaSample* sample = Take(allocator);
  allocator->Decommit();
  // This gives up the test's own reference. The 1 that remains belongs to the sample, which keeps
  // both the allocator and its buffers until it is released.
  EXPECT_EQ(allocator->Release(), 1u) << "the sample's reference remains";
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memset(data, 0xAB, 32);  // still valid memory
  EXPECT_EQ(sample->Release(), 0u);  // returns the sample, frees the buffers and the allocator
}

// Released with samples out, committed or not: the counts still include the samples, every sample that
// comes back finds the allocator alive (ASan sees a use after free otherwise), and the last one frees it
// (LeakSanitizer sees it otherwise).
TEST(MemoryAllocator, ReleasedAllocatorLivesUntilTheLastSampleReturns) {
  for (const bool decommit : {false, true}) {
    SCOPED_TRACE(decommit ? "decommitted" : "committed");
    IMemAllocator* allocator = CommittedAllocator(3, 32);
    IMediaSample* first = Take(allocator);
    IMediaSample* second = Take(allocator);
    EXPECT_EQ(allocator->AddRef(), 4u) << "each sample out counts";
    EXPECT_EQ(allocator->Release(), 3u);
    if (decommit) allocator->Decommit();
    EXPECT_EQ(allocator->Release(), 2u) << "the samples' references remain";
    EXPECT_EQ(first->Release(), 0u);
    BYTE* data = nullptr;
    ASSERT_EQ(second->GetPointer(&data), S_OK);
    std::memset(data, 0xCD, 32);  // the buffers are still there
    EXPECT_EQ(second->SetActualDataLength(32), S_OK);
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(second->Release(), 0u);  // the last one: frees the buffers and the allocator
  }
}

TEST(MediaSample, ReferenceCountReturnsTheSample) {
  IMemAllocator* allocator = CommittedAllocator(1, 16);
  IMediaSample* sample = Take(allocator);
  IMediaSample* none = nullptr;
  // Only the release that reaches 0 returns the sample. At a count of 1 it is still out, so the
  // allocator with its single buffer has nothing to give.
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  void* other = nullptr;
  EXPECT_EQ(sample->QueryInterface(IID_IMediaSample2, &other), E_NOINTERFACE);
  EXPECT_EQ(sample->Release(), 0u);
  IMediaSample* again = Take(allocator, AM_GBF_NOWAIT);
  // A release to 0 puts the sample back for reuse instead of destroying it, so the same object is
  // handed out again.
  EXPECT_EQ(again, sample);
  again->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MediaSample, TimesFlagsAndLength) {
  IMemAllocator* allocator = CommittedAllocator(1, 100);
  IMediaSample* sample = Take(allocator);
  REFERENCE_TIME start = -1, end = -1;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->GetTime(nullptr, &end), E_POINTER);
  REFERENCE_TIME setStart = 5120000, setEnd = 10240000;
  EXPECT_EQ(sample->SetTime(&setStart, &setEnd), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, 5120000);
  EXPECT_EQ(end, 10240000);
  // Without an end time the sample reports a stop time one unit after the start, 5120000 + 1, and
  // a success code that differs from S_OK. A caller that needs a real stop time must check for
  // that code. Passing neither time clears both.
  EXPECT_EQ(sample->SetTime(&setStart, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(end, 5120001);
  EXPECT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

  LONGLONG mediaStart = 0, mediaEnd = 0;
  // Media times are kept apart from the stream times: setting those above left these unset.
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG setMediaStart = 7, setMediaEnd = 9;
  EXPECT_EQ(sample->SetMediaTime(&setMediaStart, &setMediaEnd), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), S_OK);
  EXPECT_EQ(mediaStart, 7);
  EXPECT_EQ(mediaEnd, 9);

  // Pairs each getter with its setter so one loop can cover all the flags. The getters answer with
  // S_OK or S_FALSE, which SUCCEEDED treats alike, so callers have to compare with S_OK.
  struct Flag {
    const char* name;
    HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
  };
  const Flag flags[] = {
      {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
      {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
      {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
  };
  for (const Flag& f : flags) {
    EXPECT_EQ((sample->*f.is)(), S_FALSE) << f.name;
    EXPECT_EQ((sample->*f.set)(TRUE), S_OK);
    EXPECT_EQ((sample->*f.is)(), S_OK) << f.name;
  }
  EXPECT_EQ(sample->SetDiscontinuity(FALSE), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK) << "flags are independent";
  // Set again so that all three flags are on when the sample goes back; otherwise the check after
  // reuse would prove nothing for this one.
  sample->SetDiscontinuity(TRUE);

  // Lengths from 0 to the buffer size, here 100, are accepted, both ends included. A refused
  // length leaves the old one in place.
  for (LONG bad : {-1, 101}) EXPECT_EQ(sample->SetActualDataLength(bad), VFW_E_BUFFER_OVERFLOW) << bad;
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  for (LONG good : {0, 37, 100}) {
    EXPECT_EQ(sample->SetActualDataLength(good), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), good);
  }
  // A short length and a time are left on the sample so that the checks after reuse can see them
  // reset. The length goes back to the full 100, not to 0.
  sample->SetActualDataLength(3);
  sample->SetTime(&setStart, &setEnd);

  // What one holder set is gone when the sample is handed out again.
  sample->Release();
  sample = Take(allocator);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), VFW_E_MEDIA_TIME_NOT_SET);
  for (const Flag& f : flags) EXPECT_EQ((sample->*f.is)(), S_FALSE) << f.name << " after reuse";
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

// The cases next to the usual one (both times given, both set, both asked for): a missing pointer is
// refused even with both times set, an end without a start sets no times, the media times and the
// sample's times do not disturb each other, and no negative length passes.
TEST(MediaSample, TimesBesideTheUsualCase) {
  IMemAllocator* allocator = CommittedAllocator(1, 100);
  IMediaSample* sample = Take(allocator);
  REFERENCE_TIME setStart = 40, setEnd = 90, start = -1, end = -1;
  ASSERT_EQ(sample->SetTime(&setStart, &setEnd), S_OK);
  EXPECT_EQ(sample->GetTime(nullptr, &end), E_POINTER);
  EXPECT_EQ(sample->GetTime(&start, nullptr), E_POINTER);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(sample->SetTime(nullptr, &setEnd), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET) << "an end alone is no time";
  EXPECT_EQ(sample->SetTime(&setStart, nullptr), S_OK);
  REFERENCE_TIME laterStart = 100, laterEnd = 150;
  EXPECT_EQ(sample->SetTime(&laterStart, &laterEnd), S_OK) << "both given after a start alone";
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 150);

  LONGLONG mediaStart = 3, mediaEnd = 4, gotStart = 0, gotEnd = 0;
  ASSERT_EQ(sample->SetMediaTime(&mediaStart, &mediaEnd), S_OK);
  EXPECT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotEnd), S_OK) << "clearing the times keeps the media times";
  EXPECT_EQ(sample->SetTime(&setStart, &setEnd), S_OK);
  EXPECT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotEnd), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK) << "clearing the media times keeps the times";
  EXPECT_EQ(sample->SetMediaTime(&mediaStart, nullptr), E_POINTER);
  EXPECT_EQ(sample->SetDiscontinuity(TRUE), S_OK);
  EXPECT_EQ(sample->SetMediaTime(&mediaStart, &mediaEnd), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK) << "the flags are the sample's own";

  for (LONG bad : {LONG{INT32_MIN}, LONG{-100}, LONG{INT32_MAX}}) {
    EXPECT_EQ(sample->SetActualDataLength(bad), VFW_E_BUFFER_OVERFLOW) << bad;
  }
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MediaSample, MediaTypeIsCopiedBothWays) {
  IMemAllocator* allocator = CommittedAllocator(1, 100);
  IMediaSample* sample = Take(allocator);
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof format;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  format.nChannels = 1;  // the sample keeps its own copy
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(IsEqualGUID(got->subtype, MEDIASUBTYPE_PCM));
  ASSERT_EQ(got->cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_NE(got->pbFormat, type.pbFormat);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(got->pbFormat)->nChannels, 2);
  CoTaskMemFree(got->pbFormat);
  CoTaskMemFree(got);

  EXPECT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  sample->SetMediaType(&type);
  sample->Release();  // the type goes with the sample's return
  sample = Take(allocator);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

// The allocator's last reference goes on one thread while other threads return its samples, so that the
// release and the last return meet in every order: exactly one of them destroys the allocator (a double
// delete, a use after free or a leak shows under the sanitizers).
TEST(MemoryAllocatorConcurrency, LastReleaseRacesTheLastReturn) {
  for (int round = 0; round < 2000; ++round) {
    IMemAllocator* allocator = CommittedAllocator(2, 64);
    IMediaSample* samples[2] = {Take(allocator), Take(allocator)};
    if (round % 3 == 1) allocator->Decommit();
    std::atomic<int> ready{0};
    std::vector<std::thread> returners;
    for (IMediaSample* sample : samples) {
      returners.emplace_back([&ready, sample] {
        ArriveAndWait(ready, 3);
        sample->Release();
      });
    }
    ArriveAndWait(ready, 3);
    allocator->Release();
    for (auto& returner : returners) returner.join();
  }
}

// Two holders of one sample let go at once: the sample goes back exactly once (twice would put it on the
// free list twice, and two takes would then give the same sample).
TEST(MemoryAllocatorConcurrency, TwoHoldersReleaseAtOnce) {
  IMemAllocator* allocator = CommittedAllocator(2, 16);
  for (int round = 0; round < 2000; ++round) {
    IMediaSample* sample = Take(allocator);
    sample->AddRef();
    std::atomic<int> ready{0};
    std::thread other([&] {
      ArriveAndWait(ready, 2);
      sample->Release();
    });
    ArriveAndWait(ready, 2);
    sample->Release();
    other.join();
    IMediaSample* first = Take(allocator, AM_GBF_NOWAIT);
    IMediaSample* second = Take(allocator, AM_GBF_NOWAIT);
    ASSERT_NE(first, second) << "round " << round;
    IMediaSample* none = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT) << "round " << round;
    first->Release();
    second->Release();
  }
  allocator->Decommit();
  EXPECT_EQ(allocator->Release(), 0u);
}

// Producers take samples and hand them to a consumer thread that releases them, while another thread
// decommits and recommits; everything ends, and every sample comes back.
TEST(MemoryAllocatorConcurrency, GetBufferReleaseAndDecommitRace) {
  IMemAllocator* allocator = CommittedAllocator(4, 512);
  // Set only after the producers have been joined, so they finish by their own counts and this
  // flag ends just the consumer.
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  constexpr int kSlots = 64;
  std::atomic<IMediaSample*> slots[kSlots] = {};

  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&, p] {
      // Only samples taken count towards the round, so a producer that keeps meeting the decommitted
      // allocator still delivers once the toggler is done (it leaves the allocator committed); the
      // attempt bound keeps a broken allocator from hanging the test.
      for (int i = 0, attempts = 0; i < 3000 && attempts < 10'000'000 && !stop; ++attempts) {
        IMediaSample* sample = nullptr;
        const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (hr == VFW_E_NOT_COMMITTED) {
          std::this_thread::yield();
          continue;
        }
        ++i;
        ASSERT_EQ(hr, S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        data[0] = static_cast<BYTE>(i);
        sample->SetActualDataLength(1);
        // Hand it to the consumer, or release it here when every slot is taken.
        bool handed = false;
        // Producer p tries slots p, p + 3, p + 6 and so on, so no two producers compete for a
        // slot: producer 0 uses 0 to 63 in steps of 3. The exchange succeeds only on an empty
        // slot, so a waiting sample isn't overwritten. A failed exchange changes expected, which
        // is why each try starts with a new null.
        for (int s = p; s < kSlots && !handed; s += 3) {
          IMediaSample* expected = nullptr;
          handed = slots[s].compare_exchange_strong(expected, sample);
        }
        if (!handed) sample->Release();
        ++delivered;
      }
    });
  }
  std::thread consumer([&] {
    while (!stop) {
      for (auto& slot : slots) {
        // Taking the pointer and emptying the slot is one atomic step, so each sample passes to
        // one owner and is released once. These releases also wake producers blocked in GetBuffer.
        if (IMediaSample* sample = slot.exchange(nullptr)) sample->Release();
      }
    }
  });
  std::thread toggler([&] {
    for (int i = 0; i < 200; ++i) {
      allocator->Decommit();
      std::this_thread::yield();
      allocator->Commit();
    }
  });
  // The order matters. The toggler ends with a Commit, so the producers can then finish. The
  // consumer must keep running until they have, because they may be waiting for samples it has yet
  // to release. Only then is it told to stop.
  toggler.join();
  for (int p = 0; p < 3; ++p) threads[p].join();
  stop = true;
  consumer.join();
  // The consumer can stop with samples still in the slots, so they are collected here. Without
  // this they would be missing from the count below.
  for (auto& slot : slots) {
    if (IMediaSample* sample = slot.exchange(nullptr)) sample->Release();
  }
  EXPECT_GT(delivered.load(), 0);
  // Every sample is back: all four can be taken at once.
  allocator->Commit();
  std::vector<IMediaSample*> all;
  // Doesn't wait, so a lost sample shows up as a failed expectation instead of a hang.
  for (int i = 0; i < 4; ++i) all.push_back(Take(allocator, AM_GBF_NOWAIT));
  for (IMediaSample* sample : all) {
    ASSERT_NE(sample, nullptr);
    sample->Release();
  }
  allocator->Decommit();
  // Reaching 0 shows that no sample kept a reference to the allocator after the race.
  EXPECT_EQ(allocator->Release(), 0u);
}

}  // namespace
