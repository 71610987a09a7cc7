// Windows critical sections: recursive locks, initialised and deleted explicitly by their owner.
//
// Entering a free section and leaving it are a handful of instructions and no system call: the pin
// and the sink enter several of them for every sample. The section is one word that holds its
// holder's thread tag (0 while free), so that taking it and learning whether the caller already
// holds it are the same compare-and-swap. A thread that finds it held by another spins briefly, then
// marks the word (kSleepers) and sleeps on it; only a leave that finds the mark calls the kernel.
// Acquire and release orders on the word publish the guarded data, so thread checkers see the
// hand-over as they see a mutex's.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/native/base/win_types.h"

namespace quorvel::platform {

// A nonzero value, even, that no other living thread has: the thread register where there is one
// (one instruction), else the thread's pthread_t.
inline std::uintptr_t CurrentThreadTag() {
#if defined(__x86_64__) || defined(__aarch64__)
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
  return static_cast<std::uintptr_t>(pthread_self()) << 1;
#endif
}

}  // namespace quorvel::platform

struct CRITICAL_SECTION {
  static constexpr std::uintptr_t kSleepers = 1;
  // The holder's tag, with kSleepers once a thread may sleep on the section; 0 while free.
  std::atomic<std::uintptr_t> word{0};
  LONG recursion = 0;  // the holder's entries; touched by the holder only
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

namespace quorvel::platform {
// Out of line: the section is held by another thread.
void EnterContendedCriticalSection(LPCRITICAL_SECTION lpCriticalSection, std::uintptr_t self);
void WakeCriticalSectionSleeper(LPCRITICAL_SECTION lpCriticalSection);
}  // namespace quorvel::platform

inline void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const std::uintptr_t self = quorvel::platform::CurrentThreadTag();
  std::uintptr_t seen = 0;
  if (lpCriticalSection->word.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
    lpCriticalSection->recursion = 1;
    return;
  }
  // Only the holder itself can have made the word name it.
  if ((seen & ~CRITICAL_SECTION::kSleepers) == self) {
    ++lpCriticalSection->recursion;
    return;
  }
  quorvel::platform::EnterContendedCriticalSection(lpCriticalSection, self);
}

inline void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (--lpCriticalSection->recursion != 0) return;
  if ((lpCriticalSection->word.exchange(0, std::memory_order_release) & CRITICAL_SECTION::kSleepers) != 0) {
    quorvel::platform::WakeCriticalSectionSleeper(lpCriticalSection);
  }
}
