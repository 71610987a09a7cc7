#include "platform/native/sync/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "platform/native/sync/futex_lock.h"

namespace quorvel::platform {
namespace {

// The futex is the word's low 32 bits, which hold kSleepers. A sleeper compares only those bits: if
// they still show the mark, the section is still held with sleepers marked and its leave wakes one.
int* FutexWord(LPCRITICAL_SECTION cs) {
  auto* word = reinterpret_cast<int*>(&cs->word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if (sizeof(std::uintptr_t) == 8) ++word;
#endif
  return word;
}

}  // namespace

void EnterContendedCriticalSection(LPCRITICAL_SECTION cs, std::uintptr_t self) {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    std::uintptr_t seen = cs->word.load(std::memory_order_relaxed);
    if (seen == 0 && cs->word.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
      cs->recursion = 1;
      return;
    }
    CpuRelax();
  }
  // From here on the word carries the mark while we hold it too: the leave after ours may have a
  // sleeper to wake.
  std::uintptr_t seen = cs->word.load(std::memory_order_relaxed);
  while (true) {
    if (seen == 0) {
      if (cs->word.compare_exchange_weak(seen, self | CRITICAL_SECTION::kSleepers, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        break;
      }
      continue;
    }
    if ((seen & CRITICAL_SECTION::kSleepers) == 0) {
      if (!cs->word.compare_exchange_weak(seen, seen | CRITICAL_SECTION::kSleepers, std::memory_order_relaxed,
                                          std::memory_order_relaxed)) {
        continue;
      }
      seen |= CRITICAL_SECTION::kSleepers;
    }
    syscall(SYS_futex, FutexWord(cs), FUTEX_WAIT_PRIVATE, static_cast<int>(static_cast<std::uint32_t>(seen)), nullptr,
            nullptr, 0);
    seen = cs->word.load(std::memory_order_relaxed);
  }
  cs->recursion = 1;
}

void WakeCriticalSectionSleeper(LPCRITICAL_SECTION cs) {
  syscall(SYS_futex, FutexWord(cs), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace quorvel::platform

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

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  const std::uintptr_t self = quorvel::platform::CurrentThreadTag();
  std::uintptr_t seen = 0;
  if (lpCriticalSection->word.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
    lpCriticalSection->recursion = 1;
    return TRUE;
  }
  if ((seen & ~CRITICAL_SECTION::kSleepers) != self) return FALSE;
  ++lpCriticalSection->recursion;
  return TRUE;
}

// Nothing to give back: a free section holds no kernel resource.
void DeleteCriticalSection(LPCRITICAL_SECTION /*lpCriticalSection*/) {}
