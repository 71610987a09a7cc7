/*
 * A thread started by the constructor waits until the destructor sets m_done or the limit passes;
 * on expiry it reports and ends the process.
 */
#include "support/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::test {

Watchdog::Watchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> describe)
    : m_what(std::move(what)), m_describe(std::move(describe)), m_thread([this, limit] { Expire(limit); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so the wake-up cannot fall between the waiter's check and its sleep.
    m_done = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void Watchdog::Expire(std::chrono::seconds limit) {
  std::unique_lock lock(m_mutex);
  if (m_cv.wait_for(lock, limit, [this] { return m_done; })) return;
  std::fflush(stdout);
  std::fprintf(stderr, "watchdog: %s still running after %lld s (deadlock or hang)\n", m_what.c_str(),
               static_cast<long long>(limit.count()));
  if (m_describe) std::fprintf(stderr, "%s", m_describe().c_str());
  std::fprintf(stderr, "watchdog: the stacks of every thread:\n");
  std::fflush(stderr);
  if (!PrintEveryThreadStack()) std::fprintf(stderr, "watchdog: no debugger could be started for the stacks\n");
  std::fflush(stdout);
  std::fflush(stderr);
  // Skips destructors and exit handlers, which could block on the hung threads.
  std::_Exit(1);
}

}  // namespace quorvel::test
