// The COM task allocator. Plain malloc/free underneath, so that memory allocated by one copy of the static
// platform (the module's) can be freed by another (the host's), as callers of COM methods expect.
#pragma once

#include <cstdint>

#include "platform/native/base/win_types.h"

LPVOID CoTaskMemAlloc(SIZE_T cb);
// A null pointer allocates; a size of 0 frees and returns null. On failure the old block is untouched.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace quorvel::platform {

// Test seam: the n-th allocating call of CoTaskMemAlloc/CoTaskMemRealloc from now on fails (1 = the next
// one), once; 0 turns it off.
void FailTaskMemAllocationAt(std::uint64_t n);
// Allocating calls made so far in this copy of the platform, failed ones included.
std::uint64_t TaskMemAllocationCount();

}  // namespace quorvel::platform
