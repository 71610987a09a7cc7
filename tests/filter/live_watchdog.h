// A hang in a live-control suite is a failure that shows where every thread stands: when a scope runs
// longer than its limit, the watchdog prints what the test says about its own threads (each one's call
// under way and since when, the record's last events), then the stacks of every thread of the process
// through a debugger command, and ends the process with a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// What one test thread is doing, readable by the watchdog at any moment without a lock.
class LiveThreadRecords {
 public:
  explicit LiveThreadRecords(size_t cThreads);
  // Thread `index` begins call number `n` (a static label); Idle() between calls.
  void Begin(size_t index, const char* label, int n);
  void Idle(size_t index);
  std::string Describe() const;

 private:
  struct Record {
    std::atomic<const char*> label{nullptr};
    std::atomic<int> n{0};
    std::atomic<long long> sinceUs{0};
  };
  long long NowUs() const;
  const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
  std::vector<Record> m_records;
};

// The command that prints every thread's stack of this process: the native build's and the Windows
// build's are different debuggers, so each suite hands in its own.
std::string NativeStackDumpCommand();

class LiveWatchdog {
 public:
  // `describe` is asked for the test's own account when the limit passes; `dumpCommand` (run with
  // std::system, may be empty) prints the stacks.
  LiveWatchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> describe,
               std::string dumpCommand);
  ~LiveWatchdog();
  LiveWatchdog(const LiveWatchdog&) = delete;
  LiveWatchdog& operator=(const LiveWatchdog&) = delete;

 private:
  void Expire(std::chrono::seconds limit);

  std::string m_what;
  std::function<std::string()> m_describe;
  std::string m_dumpCommand;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace quorvel::test
