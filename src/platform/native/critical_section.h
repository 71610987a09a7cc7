// Windows critical sections: recursive locks, initialised and deleted explicitly by their owner.
//
// Entering a free section and leaving it are a handful of instructions and no system call: the pin
// enters two of them for every sample it delivers. Only a thread that must wait for another goes to
// the kernel (see FutexLock).
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/native/futex_lock.h"
#include "platform/native/win_types.h"

struct CRITICAL_SECTION {
  quorvel::platform::FutexLock lock;
  // The holder (0 while free). Read without the lock only to ask "is it me?", which only the holder
  // itself can have made true.
  std::atomic<pthread_t> owner{0};
  LONG recursion = 0;  // the holder's entries; touched by the holder only
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

inline void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const pthread_t self = pthread_self();
  if (lpCriticalSection->owner.load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->recursion;
    return;
  }
  lpCriticalSection->lock.lock();
  lpCriticalSection->owner.store(self, std::memory_order_relaxed);
  lpCriticalSection->recursion = 1;
}

inline void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (--lpCriticalSection->recursion != 0) return;
  lpCriticalSection->owner.store(0, std::memory_order_relaxed);
  lpCriticalSection->lock.unlock();
}
