/*
 * Runs Windows-style threads on pthreads, each behind a reference-counted object whose address
 * serves as the handle. CreateThread builds the object and starts Run, which records the kernel
 * thread, waits until it is resumed, calls the start routine, then publishes the exit code and
 * wakes the waiters. One state lock decides whether the pthread is joined or detaches itself.
 * Threads created elsewhere keep an id and a priority state in thread-local storage.
 */
#include "platform/native/sync/thread_api.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/native/sync/waitable_object.h"

namespace quorvel::platform {
namespace {

std::atomic<DWORD> g_lastThreadId{0};

// Created and foreign threads draw from this one counter, so their ids do not clash until it
// wraps. The first id is 1.
DWORD NewThreadId() { return g_lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1; }

pid_t KernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool IsPriorityLevel(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

int NiceOffset(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 39;  // clamped to the weakest level
    case THREAD_PRIORITY_LOWEST: return 4;
    case THREAD_PRIORITY_BELOW_NORMAL: return 2;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -2;
    case THREAD_PRIORITY_HIGHEST: return -4;
    case THREAD_PRIORITY_TIME_CRITICAL: return -10;
    default: return 0;
  }
}

int CurrentNice(pid_t tid) {
  // -1 is a legal nice value as well as getpriority's error return, so errno is cleared first to
  // tell the two apart. A failed read counts as 0.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : 0;
}

// Moves the kernel thread to the nice value of `priority` relative to `baseNice`, as far as it may.
void ApplyPriority(pid_t tid, int baseNice, int priority) {
  int target = baseNice + NiceOffset(priority);
  if (target < -20) target = -20;
  if (target > 19) target = 19;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0) return;
  // Unprivileged threads may go down to 20 - RLIMIT_NICE at most.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return;
  const long floor = 20 - static_cast<long>(limit.rlim_cur);
  const int current = CurrentNice(tid);
  // With a target of -4, a limit of 22 and a current nice value of 0, floor is 20 - 22 = -2 and
  // the thread goes to -2. A thread already at -2 or lower is left alone, so this step never
  // weakens it.
  if (target < floor && floor < current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), static_cast<int>(floor));
}

// The priority state of a thread: set from any thread, applied by whichever side comes second of the
// setter and the starting thread.
struct PriorityState {
  std::mutex lock;
  pid_t tid = 0;  // 0 until the thread runs
  // Each change is computed from this value, not the current one, so offsets do not add up: from
  // 0, highest gives -4 and above normal after it gives -2.
  int baseNice = 0;
  int priority = THREAD_PRIORITY_NORMAL;

  void Started(pid_t kernelTid) {
    std::lock_guard<std::mutex> guard(lock);
    tid = kernelTid;
    baseNice = CurrentNice(kernelTid);
    // A value set before the thread ran was only stored, as tid was still 0, and takes effect
    // here. Normal needs no call, since the thread already has its base nice value.
    if (priority != THREAD_PRIORITY_NORMAL) ApplyPriority(tid, baseNice, priority);
  }
  void Set(int value) {
    std::lock_guard<std::mutex> guard(lock);
    if (priority == value) return;
    priority = value;
    if (tid != 0) ApplyPriority(tid, baseNice, priority);
  }
  int Get() {
    std::lock_guard<std::mutex> guard(lock);
    return priority;
  }
};

// Shared by the handle and the running thread; freed by whichever lets go last.
class ThreadObject final : public WaitableObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
      : m_pStart(start), m_pParameter(parameter), m_dwId(NewThreadId()), m_lSuspendCount(suspended ? 1 : 0) {}

  bool Start() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const int result = pthread_create(&m_thread, &attributes, &ThreadObject::Run, this);
    pthread_attr_destroy(&attributes);
    return result == 0;
  }

  DWORD Id() const { return m_dwId; }
  PriorityState& Priority() { return m_priority; }

  DWORD Resume() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    const DWORD previous = m_lSuspendCount;
    // Wakes the thread only when the count reaches 0. For a thread created suspended the first
    // call returns 1; later ones return 0 and change nothing.
    if (m_lSuspendCount > 0 && --m_lSuspendCount == 0) m_resumed.notify_all();
    return previous;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(WaitLock());
    return m_bFinished ? m_dwExitCode : STILL_ACTIVE;
  }

  bool IsSignaledLocked() const override { return m_bFinished; }

  // Joining under the state lock makes a second waiter hold until the first one's join is
  // complete, and m_bJoined then keeps it from joining again. The ending thread cannot block on
  // this lock, because it last takes it before m_bFinished is set.
  void AfterSatisfiedWait() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_bJoined && !m_bDetached) {
      pthread_join(m_thread, nullptr);
      m_bJoined = true;
    }
  }

  // CloseHandle: the thread runs on and detaches itself at its end, unless it is already past the point
  // where it looks, in which case it is about to end and is joined here.
  void Close() override {
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      m_bHandleClosed = true;
      // m_bExiting means the thread found the handle still open and did not detach, so the join
      // falls to this side unless a wait has already done it. The thread may still need the wait
      // lock to finish, so the caller must not hold it.
      if (m_bExiting && !m_bJoined && !m_bDetached) {
        pthread_join(m_thread, nullptr);
        m_bJoined = true;
      }
    }
    Unreference();
  }

  static ThreadObject* Current() { return t_pCurrent; }

 private:
  static void* Run(void* argument) {
    auto* self = static_cast<ThreadObject*>(argument);
    t_pCurrent = self;
    self->m_priority.Started(KernelThreadId());
    {
      std::unique_lock<std::mutex> guard(self->m_stateLock);
      // The predicate covers a ResumeThread that came before this wait, as well as spurious
      // wake-ups.
      self->m_resumed.wait(guard, [self] { return self->m_lSuspendCount == 0; });
    }
    const DWORD exitCode = self->m_pStart(self->m_pParameter);
    {
      std::lock_guard<std::mutex> guard(self->m_stateLock);
      // Set in the same locked step as the look at m_bHandleClosed, so a concurrent Close comes
      // either wholly before it, and the thread detaches itself, or wholly after it, and Close
      // sees to the join.
      self->m_bExiting = true;
      // Nobody holds the handle any more, so nobody will join: let the system reclaim the thread.
      if (self->m_bHandleClosed) {
        pthread_detach(pthread_self());
        self->m_bDetached = true;
      }
    }
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      // The code is stored together with the flag under the wait lock, so ExitCode and the waiters
      // see both or neither.
      self->m_dwExitCode = exitCode;
      self->m_bFinished = true;
      self->WakeWaitersLocked();
    }
    t_pCurrent = nullptr;
    self->Unreference();
    return nullptr;
  }

  void Unreference() {
    if (m_lReferences.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static thread_local ThreadObject* t_pCurrent;

  const LPTHREAD_START_ROUTINE m_pStart;
  const LPVOID m_pParameter;
  const DWORD m_dwId;
  pthread_t m_thread{};
  std::atomic<int> m_lReferences{2};  // the handle and the running thread
  PriorityState m_priority;

  std::mutex m_stateLock;  // suspension, closing, joining and detaching
  std::condition_variable m_resumed;
  DWORD m_lSuspendCount;
  bool m_bHandleClosed = false;
  bool m_bExiting = false;  // past its last look at m_bHandleClosed
  bool m_bJoined = false;
  bool m_bDetached = false;

  // Under the wait lock.
  bool m_bFinished = false;
  DWORD m_dwExitCode = STILL_ACTIVE;
};

thread_local ThreadObject* ThreadObject::t_pCurrent = nullptr;

// Threads that this layer did not create (the main thread, std::thread) get their state on first use.
struct ForeignThread {
  DWORD id = 0;
  PriorityState priority;
  bool started = false;
};
thread_local ForeignThread t_foreign;

ForeignThread& Foreign() {
  // The first call on a thread fixes its id and takes its nice value at that moment as the base
  // for later priority changes.
  if (!t_foreign.started) {
    t_foreign.started = true;
    t_foreign.id = NewThreadId();
    t_foreign.priority.Started(KernelThreadId());
  }
  return t_foreign;
}

// The priority state a handle names, or null.
PriorityState* PriorityOf(HANDLE h) {
  if (h == CurrentThreadPseudoHandle()) {
    ThreadObject* current = ThreadObject::Current();
    // A thread created here uses the state in its object, so the pseudo handle and its real handle
    // share one priority.
    return current != nullptr ? &current->Priority() : &Foreign().priority;
  }
  KernelObject* object = ObjectFromHandle(h);
  auto* thread = object == nullptr ? nullptr : dynamic_cast<ThreadObject*>(object);
  return thread == nullptr ? nullptr : &thread->Priority();
}

ThreadObject* ThreadFromHandle(HANDLE h) {
  KernelObject* object = ObjectFromHandle(h);
  return object == nullptr ? nullptr : dynamic_cast<ThreadObject*>(object);
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, SIZE_T /*dwStackSize*/,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new (std::nothrow) ThreadObject(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD id = thread->Id();
  if (!thread->Start()) {
    // No thread took over its reference, so the object is deleted directly; Unreference would only
    // bring the count from 2 to 1.
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId != nullptr) *lpThreadId = id;
  return static_cast<quorvel::platform::KernelObject*>(thread);
}

DWORD ResumeThread(HANDLE hThread) {
  ThreadObject* thread = quorvel::platform::ThreadFromHandle(hThread);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return thread->Resume();
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  ThreadObject* thread = quorvel::platform::ThreadFromHandle(hThread);
  if (thread == nullptr || lpExitCode == nullptr) {
    SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

HANDLE GetCurrentThread() { return quorvel::platform::CurrentThreadPseudoHandle(); }

DWORD GetCurrentThreadId() {
  ThreadObject* current = ThreadObject::Current();
  return current != nullptr ? current->Id() : quorvel::platform::Foreign().id;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  quorvel::platform::PriorityState* state = quorvel::platform::PriorityOf(hThread);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is checked first, so a bad handle with a bad level reports ERROR_INVALID_HANDLE.
  if (!quorvel::platform::IsPriorityLevel(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  state->Set(nPriority);
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  quorvel::platform::PriorityState* state = quorvel::platform::PriorityOf(hThread);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return state->Get();
}
