// Windows critical sections: recursive locks, initialised and deleted explicitly by their owner.
//
// A section is a FutexLock (the platform's one lock) with its holder's thread tag and entry count
// beside it. Entering a free section and leaving it are a handful of instructions and no system call:
// the pin and the sink enter several of them for every sample. Only the holder writes its own tag, so
// a thread that reads its own tag holds the section and only counts one more entry.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/native/base/win_types.h"
#include "platform/native/sync/futex_lock.h"

namespace quorvel::platform {

// A nonzero value that no other living thread has: the thread register where there is one, else the
// thread's pthread_t.
inline std::uintptr_t CurrentThreadTag() {
#if defined(__x86_64__) || defined(__aarch64__)
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
  return static_cast<std::uintptr_t>(pthread_self()) | 1;
#endif
}

}  // namespace quorvel::platform

struct CRITICAL_SECTION {
  quorvel::platform::FutexLock lock;
  std::atomic<std::uintptr_t> holder{0};  // the holder's tag; 0 while free
  LONG recursion = 0;                     // the holder's entries; touched by the holder only
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const std::uintptr_t self = quorvel::platform::CurrentThreadTag();
  if (lpCriticalSection->holder.load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->recursion;
    return TRUE;
  }
  if (!lpCriticalSection->lock.try_lock()) return FALSE;
  lpCriticalSection->holder.store(self, std::memory_order_relaxed);
  lpCriticalSection->recursion = 1;
  return TRUE;
}

inline void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const std::uintptr_t self = quorvel::platform::CurrentThreadTag();
  if (lpCriticalSection->holder.load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->recursion;
    return;
  }
  lpCriticalSection->lock.lock();
  lpCriticalSection->holder.store(self, std::memory_order_relaxed);
  lpCriticalSection->recursion = 1;
}

inline void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (--lpCriticalSection->recursion != 0) return;
  lpCriticalSection->holder.store(0, std::memory_order_relaxed);
  lpCriticalSection->lock.unlock();
}
