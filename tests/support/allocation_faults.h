// The one allocation-fault seam of the tests. A suite linked with quorvel_test_allocation_faults has its
// `operator new` replaced: every `new (std::nothrow)` of the process is counted and the armed one returns
// null; the throwing forms (the test framework's own) go through the same heap uncounted, so every delete
// matches its new. The COM task allocator is failed through the native platform's own seam
// (platform/native/com/task_memory.h), so one call arms either and one disarms both.
#pragma once

namespace quorvel::test {

enum class AllocationSeam { NothrowNew, TaskMemory };

// "new #" or "CoTaskMemAlloc #", for traces that name the failed allocation.
const char* TraceNameOf(AllocationSeam seam);

// Fails the nth allocation (1 = the next one) through `seam`, counted from now, once; 0 disarms it.
void FailAllocationAt(AllocationSeam seam, long nth);
void DisarmAllocationFaults();
// Whether the allocation armed by the last FailAllocationAt was reached (a disarm since then keeps the
// answer).
bool AllocationFailureReached();

// The nothrow seam alone, for suites that fail only the filter's own objects.
inline void FailNothrowAllocationAt(long nth) { FailAllocationAt(AllocationSeam::NothrowNew, nth); }
inline bool NothrowFailureReached() { return AllocationFailureReached(); }
// Nothrow allocations since the last FailAllocationAt.
long NothrowAllocations();

}  // namespace quorvel::test
