// Test seam of the native file layer: makes the N-th call of one of the file functions fail, or the N-th
// read deliver fewer bytes, so that tests can walk every failure point of a run without breaking a disk.
// The product never touches it: the calls count and consult the seam only once a test has reset or armed
// it, and until then each call pays one relaxed load of a flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/native/files/file_api.h"

namespace quorvel::platform {

enum class FileCall : int { CreateFile = 0, ReadFile = 1, SetFilePointer = 2, GetFileSize = 3 };

// Clears every armed fault and sets all call counters to 0. Counting starts with the first reset (or the
// first fault armed): before it the counters stay 0.
void ResetFileFaults();

// The nth call (1-based, counted since the last reset) of `call` fails with `dwError` as the last error.
// With `bSticky` every later call fails as well.
void FailFileCall(FileCall call, std::uint64_t nth, bool bSticky = false, DWORD dwError = ERROR_READ_FAULT);

// The nth ReadFile (1-based, since the last reset) delivers at most `cbMax` bytes and still succeeds.
void ShortenRead(std::uint64_t nth, DWORD cbMax);

// Calls of `call` since the last reset, failed ones included.
std::uint64_t FileCallCount(FileCall call);

namespace detail {
// Set by the first reset or arming, never cleared. Hidden: each module that links the platform has its own
// (as its loader script keeps it anyway), so the file calls read it in place rather than through the GOT.
extern std::atomic<bool> g_fileSeamInUse __attribute__((visibility("hidden")));
// Whether the file calls must count themselves and ask the seam.
inline bool FileSeamInUse() { return g_fileSeamInUse.load(std::memory_order_relaxed); }

enum class FaultVerdict { Proceed, Fail };
// Counts one call and says whether it must fail (setting the last error when it must).
FaultVerdict CountFileCall(FileCall call);
// Applies an armed short read to the byte count of the current ReadFile.
DWORD LimitReadSize(DWORD cbRequested);
}  // namespace detail

}  // namespace quorvel::platform
