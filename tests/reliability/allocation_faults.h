// Test seam over the nothrow allocator: a suite linked with allocation_faults.cpp counts every
// `new (std::nothrow)` of the process and can make the N-th one return null. The throwing forms (the test
// framework's own) go through the same heap uncounted, so every delete matches its new.
#pragma once

namespace quorvel::test {

// Fails the nth nothrow allocation (1-based) counted from now; 0 disarms.
void FailNothrowAllocationAt(long nth);
// Whether the armed allocation was reached since the last FailNothrowAllocationAt.
bool NothrowFailureReached();
// Nothrow allocations since the last FailNothrowAllocationAt.
long NothrowAllocations();

}  // namespace quorvel::test
