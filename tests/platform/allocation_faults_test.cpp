// Every allocation the platform's objects make, failed in turn: each failure is reported as the call
// documents it, nothing leaks (LSan), and the object stays usable once memory is back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/windows_api.h"

namespace {

// Counts nothrow allocations and fails the armed one; the throwing forms are left to the runtime's
// behaviour but go through the same heap so that every delete matches.
long g_allocations = 0;
long g_failAt = 0;  // 0: off

void* Allocate(std::size_t size, bool nothrow) {
  if (nothrow && g_failAt != 0 && ++g_allocations == g_failAt) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) std::abort();
  return p;
}

void Arm(long n) {
  g_allocations = 0;
  g_failAt = n;
}

// Whether the armed failure was reached (else the scenario made fewer allocations than n).
bool Reached() { return g_allocations >= g_failAt; }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// One allocator's life, checking the result wherever the armed failure surfaces.
void AllocatorLife() {
  IMemAllocator* allocator = nullptr;
  HRESULT hr = quorvel::platform::CreateMemoryAllocator(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  if (hr == E_OUTOFMEMORY) {
    EXPECT_EQ(allocator, nullptr);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  ALLOCATOR_PROPERTIES request{3, 4096, 16, 8}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  hr = allocator->Commit();
  if (hr == E_OUTOFMEMORY) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    g_failAt = 0;
    EXPECT_EQ(allocator->Commit(), S_OK) << "usable once memory is back";
  } else {
    ASSERT_EQ(hr, S_OK);
  }
  IMediaSample* samples[3] = {};
  for (IMediaSample*& sample : samples) ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  for (IMediaSample* sample : samples) sample->Release();
  allocator->Decommit();
  EXPECT_EQ(allocator->Release(), 0u);
}

TEST(AllocationFaults, MemoryAllocatorAtEveryAllocation) {
  long n = 1;
  for (; n < 100; ++n) {
    Arm(n);
    AllocatorLife();
    const bool reached = Reached();
    g_failAt = 0;
    if (!reached) break;
  }
  EXPECT_GT(n, 2) << "the sweep covered the allocator's allocations";
  EXPECT_LT(n, 100);
}

DWORD WINAPI ReturnSeven(LPVOID) { return 7; }

TEST(AllocationFaults, EventsAndThreads) {
  long n = 1;
  for (; n < 100; ++n) {
    Arm(n);
    SetLastError(0);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    if (thread == nullptr) EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    const bool reached = Reached();
    g_failAt = 0;
    if (thread != nullptr) {
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      DWORD code = 0;
      GetExitCodeThread(thread, &code);
      EXPECT_EQ(code, 7u);
      CloseHandle(thread);
    }
    if (event != nullptr) CloseHandle(event);
    if (!reached) break;
  }
  EXPECT_GT(n, 2);
}

}  // namespace
