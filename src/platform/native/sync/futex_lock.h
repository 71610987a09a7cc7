// FutexLock: the one lock under the platform's critical sections, its slim reader/writer locks and its
// allocator. One atomic word, taken and given back without a system call while nobody waits; a thread
// that must wait sleeps on a futex.
//
// State: 0 free, 1 held, 2 held with (possibly) sleepers. A thread that finds it held spins briefly,
// since the sections it guards last a few dozen instructions, then marks it 2 and sleeps; the holder
// makes the wake-up call only when it gives back a 2. Acquire and release orders on the word are what
// publish the guarded data, so thread checkers see the hand-over as they see a mutex's.
//
// The word a sleeper sleeps on is not the lock's own but one of a fixed table of words (chosen by the
// lock's address) that lives as long as the process. The unlock that frees the lock is the last time
// its holder touches the lock: a thread that takes the lock next may destroy it at once, and the
// wake-up that follows lands on the table, never on freed memory.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel::platform {

// How long a thread that finds a lock held spins before it sleeps: long enough to cover a holder that
// is inside a short section on another core, short next to a sleep and a wake-up.
constexpr int kLockSpins = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class FutexLock {
 public:
  FutexLock() = default;
  FutexLock(const FutexLock&) = delete;
  FutexLock& operator=(const FutexLock&) = delete;

  bool try_lock() {
    int expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void lock() {
    if (!try_lock()) LockContended();
  }
  void unlock() {
    if (unlock_leaves_sleeper()) WakeSleepers(this);
  }
  // Gives the lock back; true when a sleeper may be waiting, which the caller must then wake with
  // WakeSleepers (for callers that keep the call off their fast path). The exchange is the holder's last
  // touch of the lock: only the lock's address is used after it.
  bool unlock_leaves_sleeper() { return m_state.exchange(0, std::memory_order_acq_rel) == 2; }
  // Wakes the threads asleep for the lock that was at `lock`, which may no longer exist.
  static void WakeSleepers(const void* lock);
  void WakeOne() { WakeSleepers(this); }

 private:
  void LockContended();

  std::atomic<int> m_state{0};
};

}  // namespace quorvel::platform
