#include "platform/native/sync/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace quorvel::platform {
namespace {

// The words sleepers sleep on, shared by the locks whose addresses meet in one slot. A slot's count
// changes whenever a lock of that slot is given back to sleepers, so a sleeper that read it before it
// found its lock held cannot miss that release: the kernel sleeps only while the count is unchanged.
constexpr std::size_t kSlots = 256;
struct alignas(64) Slot {
  std::atomic<std::uint32_t> releases{0};
};
Slot g_slots[kSlots];

Slot& SlotOf(const void* lock) {
  const auto address = reinterpret_cast<std::uintptr_t>(lock);
  return g_slots[((address >> 4) ^ (address >> 12)) % kSlots];
}

int* FutexWord(Slot& slot) { return reinterpret_cast<int*>(&slot.releases); }

}  // namespace

void FutexLock::LockContended() {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (m_state.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    CpuRelax();
  }
  Slot& slot = SlotOf(this);
  while (true) {
    const std::uint32_t seen = slot.releases.load(std::memory_order_acquire);
    // From here on the word says 2 while we hold it too: the unlock after ours may have a sleeper to wake.
    if (m_state.exchange(2, std::memory_order_acq_rel) == 0) return;
    syscall(SYS_futex, FutexWord(slot), FUTEX_WAIT_PRIVATE, static_cast<int>(seen), nullptr, nullptr, 0);
  }
}

void FutexLock::WakeSleepers(const void* lock) {
  Slot& slot = SlotOf(lock);
  slot.releases.fetch_add(1, std::memory_order_acq_rel);
  // Every sleeper of the slot: some may wait for other locks, which only costs them a look at theirs.
  syscall(SYS_futex, FutexWord(slot), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace quorvel::platform
