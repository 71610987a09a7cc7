/*
 * Notes each test thread's current call in atomics and ends the process when a guarded scope
 * outlives its limit. Describe() reads the notes without a lock, so it works while those threads
 * hang. Destroying the watchdog in time wakes and joins its thread; otherwise report, stack dump
 * and exit follow.
 */
#include "live_watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::test {

LiveThreadRecords::LiveThreadRecords(size_t cThreads) : m_records(cThreads) {}

long long LiveThreadRecords::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_epoch).count();
}

void LiveThreadRecords::Begin(size_t index, const char* label, int n) {
  Record& r = m_records[index];
  r.n.store(n);
  r.sinceUs.store(NowUs());
  // Stored last and loaded first by Describe(), so whoever sees this label gets its number and
  // time, or newer ones.
  r.label.store(label);
}

void LiveThreadRecords::Idle(size_t index) {
  Record& r = m_records[index];
  r.sinceUs.store(NowUs());
  r.label.store(nullptr);
}

std::string LiveThreadRecords::Describe() const {
  std::string s;
  const long long now = NowUs();
  char line[160];
  for (size_t i = 0; i < m_records.size(); ++i) {
    const Record& r = m_records[i];
    const char* label = r.label.load();
    std::snprintf(line, sizeof line, "  test thread %zu: %s call %d (%s) for %lld ms\n", i,
                  label != nullptr ? "inside" : "after", r.n.load(), label != nullptr ? label : "-",
                  (now - r.sinceUs.load()) / 1000);
    s += line;
  }
  return s;
}

std::string NativeStackDumpCommand() {
  // The shell that std::system starts is a child of this process: its parent is the process to look at.
  return "gdb -batch -nx -p $PPID -ex 'info threads' -ex 'thread apply all bt' 2>&1";
}

// m_thread is declared last, so the members Expire() reads are built before it starts.
LiveWatchdog::LiveWatchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> describe,
                           std::string dumpCommand)
    : m_what(std::move(what)),
      m_describe(std::move(describe)),
      m_dumpCommand(std::move(dumpCommand)),
      m_thread([this, limit] { Expire(limit); }) {}

LiveWatchdog::~LiveWatchdog() {
  {
    std::lock_guard lock(m_mutex);
    m_done = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void LiveWatchdog::Expire(std::chrono::seconds limit) {
  std::unique_lock lock(m_mutex);
  // The predicate ignores spurious wakes and catches an m_done set before the wait. After a
  // timeout the lock stays held until the exit, so a late destructor blocks.
  if (m_cv.wait_for(lock, limit, [this] { return m_done; })) return;
  std::fprintf(stderr, "watchdog: %s still running after %lld s (deadlock or hang)\n", m_what.c_str(),
               static_cast<long long>(limit.count()));
  if (m_describe) std::fprintf(stderr, "%s", m_describe().c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  if (!m_dumpCommand.empty()) {
    std::fprintf(stderr, "watchdog: the stacks of every thread:\n");
    std::fflush(stderr);
    std::system(m_dumpCommand.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Skips static destructors and exit handlers, which could wait on the hung threads; hence the
  // flushes by hand.
  std::_Exit(1);
}

}  // namespace quorvel::test
