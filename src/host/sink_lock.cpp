#include "host/sink_lock.h"

namespace quorvel::host {

#ifndef _WIN32
void CSinkStateLock::LockContended() {
  // The sections under this lock are a few dozen instructions: a holder on another core is usually out
  // before a sleep would even begin.
  for (int spin = 0; spin < 100; ++spin) {
    int expected = 0;
    if (m_word.load(std::memory_order_relaxed) == 0 &&
        m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // From here on the word says 2 while we hold it too: the release after ours may have a sleeper to wake.
  while (m_word.exchange(2, std::memory_order_acquire) != 0) m_word.wait(2, std::memory_order_relaxed);
}

void CSinkStateLock::UnlockContended() {
  // Nobody takes a word of 1, and a thread that comes meanwhile marks it 2 and sleeps: one wake-up
  // after the word is free serves both.
  m_word.store(0, std::memory_order_release);
  m_word.notify_one();
}
#endif

}  // namespace quorvel::host
