/*
 * Counts file calls by kind and decides, from faults armed beforehand, whether one fails or a read
 * is cut short. Arming fills shared atomics and raises the seam flag that makes the file calls
 * consult them. A read passes CountFileCall first and then LimitReadSize, which relies on the
 * count just taken. Each kind holds one fault, and a new arming replaces it.
 */
#include "platform/native/files/file_faults.h"

#include <algorithm>
#include <atomic>

namespace quorvel::platform {
namespace {

// Must cover every FileCall value, since Slot indexes with the value unchecked.
constexpr int kCallKinds = 4;

struct CallFault {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> failAt{0};  // 0: not armed
  std::atomic<bool> sticky{false};
  std::atomic<DWORD> error{ERROR_READ_FAULT};
};

CallFault g_calls[kCallKinds];
std::atomic<std::uint64_t> g_shortReadAt{0};
std::atomic<DWORD> g_shortReadMax{0};
// Set once anything is armed, so that the unarmed path reads a single flag.
std::atomic<bool> g_armed{false};

CallFault& Slot(FileCall call) { return g_calls[static_cast<int>(call)]; }

}  // namespace

namespace detail {
std::atomic<bool> g_fileSeamInUse{false};
}  // namespace detail

// Error codes and the short-read limit may stay stale: a zero position keeps them from being read.
void ResetFileFaults() {
  detail::g_fileSeamInUse.store(true, std::memory_order_relaxed);
  g_armed.store(false, std::memory_order_relaxed);
  for (CallFault& slot : g_calls) {
    slot.failAt.store(0, std::memory_order_relaxed);
    slot.sticky.store(false, std::memory_order_relaxed);
    slot.count.store(0, std::memory_order_relaxed);
  }
  g_shortReadAt.store(0, std::memory_order_relaxed);
}

// Does not restart the count, so an nth already passed fires only if sticky, at the next call.
void FailFileCall(FileCall call, std::uint64_t nth, bool bSticky, DWORD dwError) {
  CallFault& slot = Slot(call);
  slot.sticky.store(bSticky, std::memory_order_relaxed);
  slot.error.store(dwError, std::memory_order_relaxed);
  slot.failAt.store(nth, std::memory_order_relaxed);
  detail::g_fileSeamInUse.store(true, std::memory_order_relaxed);
  // Stored last with release, so a thread whose acquire load sees it also sees the values above.
  g_armed.store(true, std::memory_order_release);
}

void ShortenRead(std::uint64_t nth, DWORD cbMax) {
  g_shortReadMax.store(cbMax, std::memory_order_relaxed);
  g_shortReadAt.store(nth, std::memory_order_relaxed);
  detail::g_fileSeamInUse.store(true, std::memory_order_relaxed);
  g_armed.store(true, std::memory_order_release);
}

std::uint64_t FileCallCount(FileCall call) { return Slot(call).count.load(std::memory_order_relaxed); }

namespace detail {

FaultVerdict CountFileCall(FileCall call) {
  CallFault& slot = Slot(call);
  const std::uint64_t n = slot.count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!g_armed.load(std::memory_order_acquire)) return FaultVerdict::Proceed;
  const std::uint64_t failAt = slot.failAt.load(std::memory_order_relaxed);
  if (failAt == 0) return FaultVerdict::Proceed;
  // With failAt 3, call 3 fails; calls 4 and later fail only when sticky.
  if (n == failAt || (n > failAt && slot.sticky.load(std::memory_order_relaxed))) {
    SetLastError(slot.error.load(std::memory_order_relaxed));
    return FaultVerdict::Fail;
  }
  return FaultVerdict::Proceed;
}

DWORD LimitReadSize(DWORD cbRequested) {
  if (!g_armed.load(std::memory_order_acquire)) return cbRequested;
  const std::uint64_t at = g_shortReadAt.load(std::memory_order_relaxed);
  if (at == 0 || Slot(FileCall::ReadFile).count.load(std::memory_order_relaxed) != at) return cbRequested;
  // A limit of 10 turns a 4096-byte request into 10; a smaller request stays whole.
  return std::min(cbRequested, g_shortReadMax.load(std::memory_order_relaxed));
}

}  // namespace detail
}  // namespace quorvel::platform
