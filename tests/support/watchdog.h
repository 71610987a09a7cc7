// Ends the test process with a failure when a scope runs longer than its limit, so that a deadlock shows
// as a failed test with its name instead of a job that hangs until CI kills it. Before it ends the
// process it prints what the test says about its own threads (when it was given a way to ask) and the
// stacks of every thread of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::test {

class Watchdog {
 public:
  // `describe`, when given, is asked for the test's own account of where it stands once the limit passes.
  Watchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> describe = nullptr);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Expire(std::chrono::seconds limit);

  std::string m_what;
  std::function<std::string()> m_describe;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

// Prints the stack of every thread of this process to standard error, through the debugger of the
// build's system; false when no debugger could be started.
bool PrintEveryThreadStack();

}  // namespace quorvel::test
