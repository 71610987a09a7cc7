// The sink's locks, with the names std::lock_guard, std::unique_lock and std::condition_variable_any
// expect.
//
// CSinkLock is a critical section: recursive, and free ones are taken and given back without a system
// call in both builds, which a std::mutex does not promise. The order of the observers' calls goes under
// one, since an observer may call back into the sink.
//
// CSinkStateLock guards the sink's state and counters, which Receive looks at for every sample. Nothing
// under it calls out of the sink, so it is never taken twice by one thread and needs no owner and no
// count: on Windows a slim reader/writer lock held exclusively; natively one atomic word (0 free, 1 held,
// 2 held with sleepers), taken by one compare-and-swap and given back by one decrement, where only a
// thread that finds it held waits on the word and only a release that finds sleepers wakes one.
#pragma once

#include <atomic>

#include "platform/windows_api.h"

namespace quorvel::host {

class CSinkLock {
 public:
  CSinkLock() { InitializeCriticalSection(&m_cs); }
  ~CSinkLock() { DeleteCriticalSection(&m_cs); }
  CSinkLock(const CSinkLock&) = delete;
  CSinkLock& operator=(const CSinkLock&) = delete;

  void lock() { EnterCriticalSection(&m_cs); }
  bool try_lock() { return TryEnterCriticalSection(&m_cs) != FALSE; }
  void unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CSinkStateLock {
 public:
  CSinkStateLock() = default;
  CSinkStateLock(const CSinkStateLock&) = delete;
  CSinkStateLock& operator=(const CSinkStateLock&) = delete;

#ifdef _WIN32
  void lock() { AcquireSRWLockExclusive(&m_lock); }
  void unlock() { ReleaseSRWLockExclusive(&m_lock); }

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
#else
  void lock() {
    int expected = 0;
    if (!m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      LockContended();
    }
  }
  void unlock() {
    if (m_word.fetch_sub(1, std::memory_order_release) != 1) UnlockContended();
  }

 private:
  void LockContended();
  void UnlockContended();  // the word was 2, and is 1 now

  std::atomic<int> m_word{0};
#endif
};

}  // namespace quorvel::host
