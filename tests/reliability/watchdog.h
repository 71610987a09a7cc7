// Ends the test process with a failure when a scope runs longer than its limit, so that a deadlock
// shows as a failed test with its name instead of a job that hangs until CI kills it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::test {

class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : m_what(std::move(what)), m_thread([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: %s still running after %lld s (deadlock or hang)\n", m_what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string m_what;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace quorvel::test
