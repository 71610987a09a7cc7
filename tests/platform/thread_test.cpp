// Threads: creation, identity, exit codes, suspension, handle lifetime, and priorities.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/windows_api.h"

namespace {

// On Linux the nice value belongs to a thread, and PRIO_PROCESS with a thread id reads that
// thread's value. It must therefore run on the thread being measured.
int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Whether this process may lower a thread's nice value by `steps` below `from`.
bool MayRaise(int from, int steps) {
  if (geteuid() == 0) return true;
  rlimit limit{};
  getrlimit(RLIMIT_NICE, &limit);
  // A limit of 25 allows nice values down to 20 - 25 = -5, so going from 0 to -2 is allowed. A
  // limit of 0 gives a floor of 20 and allows no raise.
  return from - steps >= 20 - static_cast<long>(limit.rlim_cur);
}

// Shared by the test and its worker, so it must outlive the worker's use of it. The event is
// manual-reset: once set it stays set, and a thread that arrives later passes straight through.
struct Gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ran{false};
  // A plain field, because the test reads it only after waiting for the thread to end.
  DWORD seenId = 0;
  ~Gate() { CloseHandle(go); }
};

// Records its facts before blocking, so they are in place while the thread is held. The result 42
// differs from both 0 and STILL_ACTIVE, which lets a test recognise it as the real exit code.
DWORD WINAPI WaitForGate(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->seenId = GetCurrentThreadId();
  gate->ran = true;
  WaitForSingleObject(gate->go, INFINITE);
  return 42;
}

TEST(Thread, RunsReportsItsIdAndExitCode) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  DWORD code = 0;
  // The gate is still shut, so the thread cannot have ended, whether or not it has started
  // running.
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(gate.seenId, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, SuspendedUntilResumed) {
  Gate gate;
  // The gate is opened first, so suspension is the only thing left that can hold the thread back.
  SetEvent(gate.go);
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_FALSE(gate.ran);
  // The result is the suspend count before the call: 1 for a thread created suspended, and 0
  // below, once it has ended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(gate.ran);
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(Thread, HandleClosedWhileRunningLetsItFinish) {
  Gate gate;
  // With the thread handle closed there is nothing left to join, so this event stands in for the
  // thread's end.
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Work {
    Gate* gate;
    HANDLE finished;
  } work{&gate, finished};
  auto body = [](LPVOID parameter) -> DWORD {
    auto* w = static_cast<Work*>(parameter);
    WaitForGate(w->gate);
    SetEvent(w->finished);
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, body, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(finished, 5000), WAIT_OBJECT_0);
  CloseHandle(finished);
}

TEST(Thread, WaitOnThreadsAndEventsTogether) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, nullptr);
  // This event is never set and takes index 0, so a result of WAIT_OBJECT_0 + 1 can only name the
  // thread.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {event, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
  SetEvent(gate.go);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(ThreadPriority, LevelsAreKeptAndOthersRefused) {
  // THREAD_PRIORITY_TIME_CRITICAL must stay last: the refused values below are checked against the
  // level this loop leaves behind.
  const int levels[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                        THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                        THREAD_PRIORITY_TIME_CRITICAL};
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, nullptr);
  for (int level : levels) {
    EXPECT_TRUE(SetThreadPriority(thread, level)) << level;
    EXPECT_EQ(GetThreadPriority(thread), level);
  }
  // These are the neighbours of the accepted values -15, -2 to 2, and 15, so a plain range check
  // from -15 to 15 would fail here.
  for (int bad : {-16, -14, -3, 3, 14, 16}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(thread, bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL) << "unchanged by " << bad;
  }
  SetEvent(gate.go);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

// The scheduling weight the system gives a thread after it sets its own level.
struct NiceProbe {
  // The input; the thread fills in the other fields, and the test reads them after the wait.
  int level;
  int before = 0;
  int after = 0;
  BOOL result = FALSE;
  int reported = 0;
};

DWORD WINAPI ProbeOwnPriority(LPVOID parameter) {
  auto* probe = static_cast<NiceProbe*>(parameter);
  probe->before = OwnNice();
  probe->result = SetThreadPriority(GetCurrentThread(), probe->level);
  probe->after = OwnNice();
  probe->reported = GetThreadPriority(GetCurrentThread());
  return 0;
}

TEST(ThreadPriority, MovesTheThreadWhereTheSystemLetsIt) {
  for (int level : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_BELOW_NORMAL}) {
    NiceProbe probe{level};
    HANDLE thread = CreateThread(nullptr, 0, ProbeOwnPriority, &probe, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    // The call succeeds and the level is reported back even where the system refuses to change the
    // nice value.
    EXPECT_TRUE(probe.result);
    EXPECT_EQ(probe.reported, level);
    if (level == THREAD_PRIORITY_BELOW_NORMAL) {
      // Below normal adds 2 to the nice value, which ends at 19: 0 becomes 2, but 18 becomes 19.
      EXPECT_EQ(probe.after, std::min(probe.before + 2, 19));
    } else if (MayRaise(probe.before, 2)) {
      EXPECT_EQ(probe.after, probe.before - 2);
    } else {
      EXPECT_LE(probe.after, probe.before) << "never lowered by a request to raise";
    }
  }
}

TEST(ThreadPriority, SetBeforeTheThreadRunsIsApplied) {
  struct Seen {
    int nice = 0;
    int level = 0;
  } seen;
  auto body = [](LPVOID parameter) -> DWORD {
    auto* s = static_cast<Seen*>(parameter);
    s->nice = OwnNice();
    s->level = GetThreadPriority(GetCurrentThread());
    return 0;
  };
  // A new Linux thread inherits its creator's nice value, so the test thread's own value is the
  // starting point.
  const int base = OwnNice();
  HANDLE thread = CreateThread(nullptr, 0, body, &seen, CREATE_SUSPENDED, nullptr);
  // The thread is still suspended, so the level has to be held and take effect before the body
  // measures it. Lowest adds 4: a base of 0 gives 4, and 17 gives 19.
  ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(seen.level, THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(seen.nice, std::min(base + 4, 19));
}

}  // namespace
