// The sink's locks, with the names std::lock_guard, std::unique_lock and std::condition_variable_any
// expect.
//
// CSinkLock is a critical section: recursive, and free ones are taken and given back without a system
// call in both builds, which a std::mutex does not promise. The order of the observers' calls goes under
// one, since an observer may call back into the sink.
//
// CSinkStateLock guards the sink's state and counters, which Receive looks at for every sample. Nothing
// under it calls out of the sink, so it is never taken twice by one thread and needs no owner and no
// count: a slim reader/writer lock held exclusively, which a free one takes and gives back without a
// system call in both builds.
#pragma once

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

  void lock() { AcquireSRWLockExclusive(&m_lock); }
  void unlock() { ReleaseSRWLockExclusive(&m_lock); }

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
};

}  // namespace quorvel::host
