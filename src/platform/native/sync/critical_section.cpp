#include "platform/native/sync/critical_section.h"

#include <new>

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The section may be reinitialised after a DeleteCriticalSection: start from a free section again.
  lpCriticalSection->~CRITICAL_SECTION();
  new (lpCriticalSection) CRITICAL_SECTION;
}

// Spinning is a tuning hint only; the section spins briefly on its own before it sleeps.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD /*dwSpinCount*/) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

// Nothing to give back: a free section holds no kernel resource.
void DeleteCriticalSection(LPCRITICAL_SECTION /*lpCriticalSection*/) {}
