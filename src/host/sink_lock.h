// The sink's locks: a critical section with the names std::lock_guard, std::unique_lock and
// std::condition_variable_any expect. Receive takes them for every sample; a free critical section is
// taken and given back without a system call in both builds, which a std::mutex does not promise.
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

}  // namespace quorvel::host
