#include "platform/native/critical_section.h"

#include <new>

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The section may be reinitialised after a DeleteCriticalSection: start from a free lock again.
  lpCriticalSection->~CRITICAL_SECTION();
  new (lpCriticalSection) CRITICAL_SECTION;
}

// Spinning is a tuning hint only; the lock spins briefly on its own before it sleeps.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD /*dwSpinCount*/) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const pthread_t self = pthread_self();
  if (lpCriticalSection->owner.load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->recursion;
    return TRUE;
  }
  if (!lpCriticalSection->lock.try_lock()) return FALSE;
  lpCriticalSection->owner.store(self, std::memory_order_relaxed);
  lpCriticalSection->recursion = 1;
  return TRUE;
}

// Nothing to give back: a free section holds no kernel resource.
void DeleteCriticalSection(LPCRITICAL_SECTION /*lpCriticalSection*/) {}
