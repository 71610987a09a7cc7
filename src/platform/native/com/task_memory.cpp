/*
 * Passes COM task memory requests to the C heap while numbering each allocating call, so that one
 * chosen later call can be made to fail. Plain frees, and a realloc of a live block to size 0, are
 * not numbered.
 */
#include "platform/native/com/task_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<std::uint64_t> g_allocationCount{0};
std::atomic<std::uint64_t> g_failingAllocation{0};  // index of the call that fails; 0 = none

// The exchange succeeds only for the call whose index is armed and clears it in the same step, so
// concurrent callers cannot both fail. After 5 calls, arming n = 2 stores 7, and the second call
// from then on fails.
bool NextAllocationFails() {
  const std::uint64_t index = g_allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t expected = index;
  return g_failingAllocation.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}
}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  if (NextAllocationFails()) return nullptr;
  // A zero-byte request still yields a distinct block that CoTaskMemFree accepts.
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv != nullptr && cb == 0) {
    std::free(pv);
    return nullptr;
  }
  if (NextAllocationFails()) return nullptr;
  return std::realloc(pv, cb == 0 ? 1 : cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace quorvel::platform {

void FailTaskMemAllocationAt(std::uint64_t n) {
  g_failingAllocation.store(n == 0 ? 0 : g_allocationCount.load(std::memory_order_relaxed) + n,
                            std::memory_order_relaxed);
}

std::uint64_t TaskMemAllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }

}  // namespace quorvel::platform
