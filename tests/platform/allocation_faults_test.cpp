// Every allocation the platform's objects make, failed in turn: each failure is reported as the call
// documents it, nothing leaks (LSan), and the object stays usable once memory is back.
#include <gtest/gtest.h>

#include "platform/memory_allocator.h"
#include "platform/windows_api.h"
#include "support/allocation_faults.h"

namespace {

using quorvel::test::DisarmAllocationFaults;
using quorvel::test::FailNothrowAllocationAt;
using quorvel::test::NothrowFailureReached;

// One allocator's life, checking the result wherever the armed failure surfaces.
void AllocatorLife() {
  IMemAllocator* allocator = nullptr;
  HRESULT hr = quorvel::platform::CreateMemoryAllocator(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  // Creation itself ran out of memory: the out pointer must be null, and there is no object to
  // release.
  if (hr == E_OUTOFMEMORY) {
    EXPECT_EQ(allocator, nullptr);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  // With alignment 16 and prefix 8, the 4096 requested bytes grow to 4104, since 8 + 4104 = 4112
  // is the next whole multiple of 16.
  ALLOCATOR_PROPERTIES request{3, 4096, 16, 8}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  hr = allocator->Commit();
  if (hr == E_OUTOFMEMORY) {
    // A failed Commit must leave the allocator uncommitted. AM_GBF_NOWAIT keeps this check from
    // blocking if it did not.
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    DisarmAllocationFaults();
    EXPECT_EQ(allocator->Commit(), S_OK) << "usable once memory is back";
  } else {
    ASSERT_EQ(hr, S_OK);
  }
  // Holding all three at once shows that the full count exists, also after a Commit that failed
  // first and then succeeded.
  IMediaSample* samples[3] = {};
  for (IMediaSample*& sample : samples) ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  for (IMediaSample* sample : samples) sample->Release();
  allocator->Decommit();
  EXPECT_EQ(allocator->Release(), 0u);
}

TEST(AllocationFaults, MemoryAllocatorAtEveryAllocation) {
  // Pass n fails the n-th allocation, and the sweep ends at the first n that is never reached.
  // With five allocations, passes 1 to 5 each hit one and pass 6 runs through and breaks.
  long n = 1;
  for (; n < 100; ++n) {
    FailNothrowAllocationAt(n);
    AllocatorLife();
    const bool reached = NothrowFailureReached();
    DisarmAllocationFaults();
    if (!reached) break;
  }
  EXPECT_GT(n, 2) << "the sweep covered the allocator's allocations";
  // Reaching 100 would mean that the loop bound, not an unreached failure, ended the sweep.
  EXPECT_LT(n, 100);
}

// A sample's media type is copied in task memory both ways: out of it, the type already set stays.
TEST(AllocationFaults, MediaSampleTypeCopies) {
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(quorvel::platform::CreateMemoryAllocator(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator)),
            S_OK);
  ALLOCATOR_PROPERTIES request{1, 100, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof format;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);

  // One channel marks the new type, so the 2 read back below can only come from the type set
  // before the failure.
  format.nChannels = 1;
  quorvel::platform::FailTaskMemAllocationAt(1);
  EXPECT_EQ(sample->SetMediaType(&type), E_OUTOFMEMORY);
  // A non-null start value, so that the null check proves the failing call cleared it.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  // The copy takes two blocks, the structure and its format. Failing the second shows that the
  // first is not leaked.
  quorvel::platform::FailTaskMemAllocationAt(2);
  EXPECT_EQ(sample->GetMediaType(&got), E_OUTOFMEMORY);
  EXPECT_EQ(got, nullptr);
  quorvel::platform::FailTaskMemAllocationAt(0);
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(got->pbFormat)->nChannels, 2);
  // The caller owns both blocks; the format goes first because its pointer lives in the structure.
  CoTaskMemFree(got->pbFormat);
  CoTaskMemFree(got);
  sample->Release();
  allocator->Decommit();
  EXPECT_EQ(allocator->Release(), 0u);
}

DWORD WINAPI ReturnSeven(LPVOID) { return 7; }

TEST(AllocationFaults, EventsAndThreads) {
  long n = 1;
  for (; n < 100; ++n) {
    FailNothrowAllocationAt(n);
    SetLastError(0);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    if (thread == nullptr) EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // Read before disarming, and disarmed before the waits and cleanup below.
    const bool reached = NothrowFailureReached();
    DisarmAllocationFaults();
    if (thread != nullptr) {
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      DWORD code = 0;
      GetExitCodeThread(thread, &code);
      EXPECT_EQ(code, 7u);
      CloseHandle(thread);
    }
    if (event != nullptr) CloseHandle(event);
    // Leaves only after the handles are closed, so the last pass leaks nothing either.
    if (!reached) break;
  }
  EXPECT_GT(n, 2);
}

}  // namespace
