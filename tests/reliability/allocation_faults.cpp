/*
 * Replaces the global operator new and delete with forms that end in malloc and free. Nothrow
 * requests are numbered, and the one whose number equals g_failAt gets null; the control functions
 * set that number and read the count.
 */
#include "reliability/allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_failAt{0};

void* Allocate(std::size_t size, bool nothrow) {
  if (nothrow) {
    const long n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    const long failAt = g_failAt.load(std::memory_order_relaxed);
    if (failAt != 0 && n == failAt) return nullptr;
  }
  // malloc(0) may return null, which would pass for a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  // A throwing new must not return null, and this one throws nothing.
  if (p == nullptr && !nothrow) std::abort();
  return p;
}

}  // namespace

namespace quorvel::test {

void FailNothrowAllocationAt(long nth) {
  // Disarmed first, so that no allocation between the stores can match the old number.
  g_failAt.store(0);
  g_allocations.store(0);
  g_failAt.store(nth);
}

bool NothrowFailureReached() {
  const long failAt = g_failAt.load();
  // Later allocations carry the count past the failing one.
  return failAt != 0 && g_allocations.load() >= failAt;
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
