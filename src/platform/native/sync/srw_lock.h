// Windows slim reader/writer locks, in the exclusive mode only: a lock that is never taken twice by one
// thread, needs no initialisation call and no deletion, and is given back by its holder. A free one is
// taken and given back without a system call (FutexLock); the shared mode is not provided.
#pragma once

#include "platform/native/sync/futex_lock.h"

struct SRWLOCK {
  quorvel::platform::FutexLock lock;
};
using PSRWLOCK = SRWLOCK*;
#define SRWLOCK_INIT \
  {}

inline void AcquireSRWLockExclusive(PSRWLOCK SRWLock) { SRWLock->lock.lock(); }
inline void ReleaseSRWLockExclusive(PSRWLOCK SRWLock) { SRWLock->lock.unlock(); }
