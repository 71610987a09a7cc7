/*
 * Replaces the global operator new and delete with malloc and free, so that chosen allocations can
 * be made to fail. Nothrow requests take a running number in Allocate and fail when it equals the
 * armed one. Task memory is armed through the platform's counter, and AllocationFailureReached
 * compares the count of the armed seam with the armed number.
 */
#include "support/allocation_faults.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/native/com/task_memory.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_failAt{0};  // 0: off
// What the last FailAllocationAt armed, kept through a disarm so that a test can ask afterwards whether
// its scenario got that far.
long g_armedNth = 0;
quorvel::test::AllocationSeam g_armed = quorvel::test::AllocationSeam::NothrowNew;
std::uint64_t g_taskBefore = 0;

void* Allocate(std::size_t size, bool nothrow) {
  if (nothrow) {
    // Each request gets its own number even when threads allocate at once, so one armed number
    // fails one request.
    const long n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    const long failAt = g_failAt.load(std::memory_order_relaxed);
    if (failAt != 0 && n == failAt) return nullptr;
  }
  // malloc may return null for size zero, which would look like a failed allocation.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) std::abort();
  return p;
}

}  // namespace

namespace quorvel::test {

const char* TraceNameOf(AllocationSeam seam) {
  return seam == AllocationSeam::NothrowNew ? "new #" : "CoTaskMemAlloc #";
}

void FailAllocationAt(AllocationSeam seam, long nth) {
  g_armed = seam;
  g_armedNth = nth;
  if (seam == AllocationSeam::NothrowNew) {
    // Disarmed while the count restarts, so that an allocation on another thread cannot match a
    // number against the wrong count.
    g_failAt.store(0);
    g_allocations.store(0);
    g_failAt.store(nth);
  } else {
    g_taskBefore = quorvel::platform::TaskMemAllocationCount();
    quorvel::platform::FailTaskMemAllocationAt(static_cast<std::uint64_t>(nth));
  }
}

void DisarmAllocationFaults() {
  g_failAt.store(0);
  quorvel::platform::FailTaskMemAllocationAt(0);
}

bool AllocationFailureReached() {
  // Without this, any count would satisfy the comparison with zero.
  if (g_armedNth == 0) return false;
  if (g_armed == AllocationSeam::NothrowNew) return g_allocations.load() >= g_armedNth;
  return quorvel::platform::TaskMemAllocationCount() - g_taskBefore >= static_cast<std::uint64_t>(g_armedNth);
}

long NothrowAllocations() { return g_allocations.load(); }

}  // namespace quorvel::test

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
