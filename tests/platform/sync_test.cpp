// Critical sections, events and waits, as the worker protocol and the allocator's users rely on them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/windows_api.h"

namespace {

// With the lock held by this thread: a second thread that wants it is held out far longer than any spin,
// so it sleeps in the kernel; the release must wake it, and it sees what was written before the release.
template <class Acquire, class Release>
void ExpectReleaseWakesASleeper(Acquire acquire, Release release) {
  int guarded = 0;
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    acquire();
    entered = true;
    EXPECT_EQ(guarded, 1);
    release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  guarded = 1;
  release();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

// Other threads do the probing, because a further try by the owner would simply succeed.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
  // Starts as true, so the first check passes only if the other thread really was refused.
  bool otherEntered = true;
  std::thread([&] { otherEntered = TryEnterCriticalSection(&cs) != FALSE; }).join();
  EXPECT_FALSE(otherEntered);
  // The section was entered twice, so this first leave only lowers the count and the next probe
  // must still fail.
  LeaveCriticalSection(&cs);
  std::thread([&] { otherEntered = TryEnterCriticalSection(&cs) != FALSE; }).join();
  EXPECT_FALSE(otherEntered) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherEntered = TryEnterCriticalSection(&cs) != FALSE;
    // The thread that entered has to leave, as ownership is per thread. The section is then free
    // when it is deleted.
    if (otherEntered) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherEntered);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesCounterUpdates) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // Every other entry nests, so that the holder enters again while others spin or sleep on it.
        if ((i & 1) != 0) EnterCriticalSection(&cs);
        ++counter;
        if ((i & 1) != 0) LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, AThreadThatMustSleepGetsInOnceTheHolderLeaves) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  ExpectReleaseWakesASleeper([&] { EnterCriticalSection(&cs); }, [&] { LeaveCriticalSection(&cs); });
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "free again";
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

// The exclusive slim lock under the host sink's state: counter updates from four threads serialise, and a
// thread held out far longer than any spin sleeps and is woken by the release, seeing what was written.
TEST(SlimLock, SerialisesAndWakesASleeper) {
  SRWLOCK lock = SRWLOCK_INIT;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AcquireSRWLockExclusive(&lock);
        ++counter;
        ReleaseSRWLockExclusive(&lock);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);

  AcquireSRWLockExclusive(&lock);
  ExpectReleaseWakesASleeper([&] { AcquireSRWLockExclusive(&lock); }, [&] { ReleaseSRWLockExclusive(&lock); });
}

// Neighbouring locks sleep on one word: a release must wake the sleeper of its own lock even when the
// sleepers of the other one are woken by it too, and the other lock's releases must not be lost meanwhile.
TEST(SlimLock, NeighbouringLocksLoseNoWakeUp) {
  SRWLOCK locks[2] = {SRWLOCK_INIT, SRWLOCK_INIT};
  long counters[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        SRWLOCK& lock = locks[(t + i) & 1];
        AcquireSRWLockExclusive(&lock);
        ++counters[&lock - locks];
        if ((i & 255) == 0) std::this_thread::yield();  // held out long enough for the others to sleep
        ReleaseSRWLockExclusive(&lock);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counters[0] + counters[1], 120000);
}

// The thread that takes a lock last may destroy it as soon as it gives it back, while the release that
// let it in is still returning: the object holding the lock is freed by its last user (ASan sees any
// touch of it after the free).
template <class Shared>
void DestroyedByTheNextHolder(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    auto* shared = new Shared;
    shared->Enter();
    std::thread next([shared] {
      shared->Enter();
      const bool last = --shared->users == 0;
      shared->Leave();
      if (last) delete shared;
    });
    if ((round & 7) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // let it sleep
    const bool last = --shared->users == 0;
    shared->Leave();
    if (last) delete shared;
    next.join();
  }
}

struct SharedSlimLock {
  SRWLOCK lock = SRWLOCK_INIT;
  int users = 2;
  void Enter() { AcquireSRWLockExclusive(&lock); }
  void Leave() { ReleaseSRWLockExclusive(&lock); }
};
struct SharedSection {
  CRITICAL_SECTION cs;
  int users = 2;
  SharedSection() { InitializeCriticalSection(&cs); }
  ~SharedSection() { DeleteCriticalSection(&cs); }
  void Enter() { EnterCriticalSection(&cs); }
  void Leave() { LeaveCriticalSection(&cs); }
};

TEST(LockLifetime, TheNextHolderMayDestroyTheLockAtOnce) {
  DestroyedByTheNextHolder<SharedSlimLock>(2000);
  DestroyedByTheNextHolder<SharedSection>(2000);
}

// One kind of event and the results of two waits in a row. The second shows whether the first used
// up the signal.
struct EventCase {
  BOOL manualReset;
  BOOL initialState;
  DWORD firstWait;
  DWORD secondWait;
};

TEST(Event, ResetModesAndInitialState) {
  const EventCase cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual reset stays signalled
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto reset is consumed by one wait
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const EventCase& c : cases) {
    HANDLE event = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    // A timeout of 0 only polls the state, so unsignalled cases return at once.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait) << c.manualReset << c.initialState;
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait) << c.manualReset << c.initialState;
    EXPECT_TRUE(SetEvent(event));
    // A reset must clear the signal in both modes, whatever state the two waits left behind.
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] {
    // The delay gives the main thread time to block first. Should the set come earlier, the event
    // stays signalled and the wait still returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  // The setter uses the handle, so it must have ended before the event is closed.
  setter.join();
  CloseHandle(event);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Lets each woken thread report back, so that the main thread can take the wakes one at a time.
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Counted before done is set, so woken is up to date when the main thread checks it.
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
      SetEvent(done);
    });
  }
  for (int expected = 1; expected <= 3; ++expected) {
    // Setting an auto-reset event that is already signalled has no further effect, so two quick
    // sets could release only one thread. Waiting for done in between makes sure that each set has
    // been used up.
    SetEvent(event);
    ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), expected);
  }
  for (auto& waiter : waiters) waiter.join();
  CloseHandle(event);
  CloseHandle(done);
}

TEST(Wait, TimeoutWaitsAtLeastItsTime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  // Only a lower bound is checked, since the scheduler may resume the thread later than asked. The
  // start is taken before the wait, so the measured time covers all of it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  CloseHandle(event);
}

TEST(Wait, MultipleObjectsAnyAndAll) {
  // At the start only index 1 is signalled, so the first wait reports WAIT_OBJECT_0 + 1 and uses
  // up autoReset.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE both[] = {manual, autoReset};

  // Any: the first signalled one by index.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT) << "auto-reset event consumed";
  SetEvent(manual);
  SetEvent(autoReset);
  // With both signalled the lower index wins, and autoReset keeps its signal for the check that
  // follows.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0) << "only the reported object is consumed";

  // All: nothing is consumed until every object is signalled at once.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  // The reverse of the case before: now autoReset is signalled and manual is not. The wait must
  // time out without taking the one signal that is there.
  ResetEvent(manual);
  SetEvent(autoReset);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0) << "a failed wait for all consumed nothing";
  // The check above used up the signal, so it is set again. Only manual is now missing, and the
  // setter supplies it after 10 ms.
  SetEvent(autoReset);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetEvent(manual);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  // A successful wait for all uses up the auto-reset event, while the manual-reset one stays
  // signalled.
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  CloseHandle(manual);
  CloseHandle(autoReset);
}

TEST(Wait, RefusesWhatCannotBeWaitedOn) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // One entry more than the limit, so the same array serves both for the refused count and for the
  // largest allowed one.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = event;
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    DWORD error;
  };
  HANDLE null = nullptr;
  HANDLE invalid = INVALID_HANDLE_VALUE;
  HANDLE pseudo = GetCurrentThread();
  const Case cases[] = {
      {"null", 1, &null, ERROR_INVALID_HANDLE},
      {"INVALID_HANDLE_VALUE", 1, &invalid, ERROR_INVALID_HANDLE},
      {"current-thread pseudo handle", 1, &pseudo, ERROR_INVALID_HANDLE},
      {"no handles", 0, many, ERROR_INVALID_PARAMETER},
      {"too many handles", MAXIMUM_WAIT_OBJECTS + 1, many, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clears the error of the previous case, which could otherwise make this one pass without
    // setting its own.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Exactly the limit is accepted. The entries are all the same manual-reset event, which is
  // signalled and is not used up, so it satisfies each of them.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, TRUE, 0), WAIT_OBJECT_0);

  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Closing the pseudo handle succeeds, although waiting on it was refused above.
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  CloseHandle(event);
}

TEST(Clocks, CountInTheirStatedUnits) {
  LARGE_INTEGER frequency{}, before{}, after{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ASSERT_GT(frequency.QuadPart, 0);
  const ULONGLONG ticksBefore = GetTickCount64();
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  Sleep(25);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  const ULONGLONG ticksAfter = GetTickCount64();
  // Multiplied before dividing, as the division drops fractions: 250000 counts at 10000000 per
  // second give 25 ms, but dividing first would give 0.
  EXPECT_GE((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 25);
  EXPECT_GE(ticksAfter - ticksBefore, 24u);  // millisecond ticks may round the start down
  // Compares the two clocks in 32 bits, where the unsigned difference stays right across a wrap:
  // from 0xFFFFFFFF to 1 is 2. A timeGetTime value behind ticksAfter would become huge and fail.
  EXPECT_LE(static_cast<DWORD>(timeGetTime() - static_cast<DWORD>(ticksAfter)), 1000u);
}

TEST(Interlocked, ReturnValues) {
  LONG volatile value = 5;
  // Increment and decrement return the new value, while the exchange calls return the one from
  // before.
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  // Returns the old 9 and leaves 12, which the failed compare-exchange below then reports
  // unchanged.
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 0), 12) << "no exchange when the comparand differs";
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
}

}  // namespace
