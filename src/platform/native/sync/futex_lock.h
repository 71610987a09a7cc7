// The lock under the platform's critical sections and its allocator: one atomic word, taken and
// given back without a system call while nobody waits, parked on a futex when somebody must.
//
// State: 0 free, 1 held, 2 held with (possibly) sleepers. A thread that finds it held spins briefly,
// since the sections it guards last a few dozen instructions, then marks it 2 and sleeps; the holder
// makes the wake-up call only when it gives back a 2. Acquire and release orders on the word are what
// publish the guarded data, so thread checkers see the hand-over as they see a mutex's.
#pragma once

#include <atomic>

#if defined(__x86_64__) && defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace quorvel::platform {

// How long a thread that finds a lock held spins before it sleeps: long enough to cover a holder that
// is inside a short section on another core, short next to a sleep and a wake-up.
constexpr int kLockSpins = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class FutexLock {
 public:
  FutexLock() = default;
  FutexLock(const FutexLock&) = delete;
  FutexLock& operator=(const FutexLock&) = delete;

  bool try_lock() {
    // A fresh zero, made here: otherwise the compiler may take one from a register that some earlier test
    // left 0 and keep that register (one it must save) alive up to here.
    int expected;
#if defined(__x86_64__) || defined(__i386__)
    asm("xorl %k0, %k0" : "=r"(expected));
#else
    expected = 0;
#endif
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void lock() {
    if (!try_lock()) LockContended();
  }
  void unlock() {
    if (unlock_leaves_sleeper()) WakeOneInPlace();
  }
  // Gives the lock back; true when a sleeper may be waiting, which the caller must then wake with
  // WakeOne (for callers that keep the call off their fast path).
  bool unlock_leaves_sleeper() {
    // One decrement gives back a 1. From a 2 the word passes 1, which nobody can take, on its way to 0:
    // a thread that comes meanwhile marks it 2 again and sleeps, and the one wake-up serves it too.
    if (m_state.fetch_sub(1, std::memory_order_release) == 1) return false;
    m_state.store(0, std::memory_order_release);
    return true;
  }
  void WakeOne();
  // WakeOne as the system call itself where that can be written in place (x86-64 Linux): it clobbers three
  // registers where a call clobbers nine, so a caller with a value to return after its unlock keeps it in
  // a scratch register instead of saving one of its own for it on every call.
  void WakeOneInPlace() {
#if defined(__x86_64__) && defined(__linux__)
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(static_cast<long>(SYS_futex)), "D"(&m_state), "S"(static_cast<long>(FUTEX_WAKE_PRIVATE)),
                   "d"(1L)
                 : "rcx", "r11", "memory");
#else
    WakeOne();
#endif
  }

 private:
  void LockContended();

  std::atomic<int> m_state{0};
};

}  // namespace quorvel::platform
