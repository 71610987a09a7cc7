#include "platform/native/sync/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

int* Word(std::atomic<int>* state) { return reinterpret_cast<int*>(state); }

}  // namespace

void FutexLock::LockContended() {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (m_state.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    CpuRelax();
  }
  // From here on the word says 2 while we hold it too: the unlock after ours may have a sleeper to wake.
  while (m_state.exchange(2, std::memory_order_acquire) != 0) {
    syscall(SYS_futex, Word(&m_state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

void FutexLock::WakeOne() { syscall(SYS_futex, Word(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace quorvel::platform
