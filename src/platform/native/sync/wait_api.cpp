#include "platform/native/sync/wait_api.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <new>

#include "platform/native/sync/waitable_object.h"

namespace quorvel::platform {

std::mutex& WaitableObject::WaitLock() {
  static std::mutex lock;
  return lock;
}

void WaitableObject::AddWaiterLocked(WaitLink* link) {
  link->prev = nullptr;
  link->next = m_pFirstWaiter;
  if (m_pFirstWaiter != nullptr) m_pFirstWaiter->prev = link;
  m_pFirstWaiter = link;
}

void WaitableObject::RemoveWaiterLocked(WaitLink* link) {
  if (link->prev != nullptr) {
    link->prev->next = link->next;
  } else {
    m_pFirstWaiter = link->next;
  }
  if (link->next != nullptr) link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

void WaitableObject::WakeWaitersLocked() {
  for (WaitLink* link = m_pFirstWaiter; link != nullptr; link = link->next) link->wake->notify_one();
}

namespace {

class EventObject final : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled) : m_bManualReset(manualReset), m_bSignaled(signaled) {}

  bool IsSignaledLocked() const override { return m_bSignaled.load(std::memory_order_relaxed); }
  void ConsumeLocked() override {
    if (!m_bManualReset) m_bSignaled.store(false, std::memory_order_relaxed);
  }
  bool SetSignaled(bool signaled) override {
    // Resetting an event that is not set changes nothing and wakes nobody.
    if (!signaled && !m_bSignaled.load(std::memory_order_relaxed)) return true;
    std::lock_guard<std::mutex> lock(WaitLock());
    // The waiters woken here still need the lock to see the new state; the state is stored last, since
    // a wait answered from the state alone may close the event as soon as it sees it.
    if (signaled) WakeWaitersLocked();
    m_bSignaled.store(signaled, std::memory_order_release);
    return true;
  }

  // The worker polls its command event once per sample, and a set manual-reset event satisfies any
  // number of waits: both are answered from the state alone. Taking an auto-reset event consumes it,
  // which must happen under the lock, where waits for several objects see all states at once.
  DWORD WaitAlone(DWORD dwMilliseconds) override {
    if (m_bSignaled.load(std::memory_order_acquire)) {
      if (m_bManualReset) return WAIT_OBJECT_0;
    } else if (dwMilliseconds == 0) {
      return WAIT_TIMEOUT;
    }
    return WaitableObject::WaitAlone(dwMilliseconds);
  }

 private:
  const bool m_bManualReset;
  // Written under the wait lock; read without it by WaitAlone.
  std::atomic<bool> m_bSignaled;
};

BOOL SetEventState(HANDLE hEvent, bool signaled) {
  KernelObject* object = ObjectFromHandle(hEvent);
  if (object == nullptr || !object->IsWaitable() || !static_cast<WaitableObject*>(object)->SetSignaled(signaled)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// With the wait lock held: the index of the object that satisfies a wait for any, all objects (0) for
// a wait for all, or -1 while the wait is not satisfied.
int SatisfiedIndexLocked(WaitableObject* const* objects, DWORD count, bool waitAll) {
  for (DWORD i = 0; i < count; ++i) {
    const bool signaled = objects[i]->IsSignaledLocked();
    if (!waitAll && signaled) return static_cast<int>(i);
    if (waitAll && !signaled) return -1;
  }
  return waitAll ? 0 : -1;
}

// The wait for one or more objects of this copy of the layer.
DWORD WaitForObjects(WaitableObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
  std::mutex& waitLock = objects[0]->ObjectWaitLock();
  for (DWORD i = 1; i < count; ++i) {
    if (&objects[i]->ObjectWaitLock() != &waitLock) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  int satisfied = -1;
  {
    std::unique_lock<std::mutex> lock(waitLock);
    satisfied = SatisfiedIndexLocked(objects, count, waitAll);
    if (satisfied < 0 && milliseconds != 0) {
      // Only a wait that may block needs the clock: a poll with no time-out runs once per streamed sample.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      std::condition_variable wake;
      WaitLink links[MAXIMUM_WAIT_OBJECTS];
      for (DWORD i = 0; i < count; ++i) {
        links[i].wake = &wake;
        objects[i]->AddWaiterLocked(&links[i]);
      }
      while (satisfied < 0) {
        if (milliseconds == INFINITE) {
          wake.wait(lock);
        } else if (wake.wait_until(lock, deadline) == std::cv_status::timeout) {
          satisfied = SatisfiedIndexLocked(objects, count, waitAll);
          break;
        }
        satisfied = SatisfiedIndexLocked(objects, count, waitAll);
      }
      for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiterLocked(&links[i]);
    }
    if (satisfied < 0) return WAIT_TIMEOUT;
    if (waitAll) {
      for (DWORD i = 0; i < count; ++i) objects[i]->ConsumeLocked();
    } else {
      objects[satisfied]->ConsumeLocked();
    }
  }
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i) objects[i]->AfterSatisfiedWait();
  } else {
    objects[satisfied]->AfterSatisfiedWait();
  }
  return WAIT_OBJECT_0 + static_cast<DWORD>(satisfied);
}

}  // namespace

DWORD WaitableObject::WaitAlone(DWORD dwMilliseconds) {
  WaitableObject* self = this;
  return WaitForObjects(&self, 1, false, dwMilliseconds);
}

}  // namespace quorvel::platform

using quorvel::platform::KernelObject;
using quorvel::platform::WaitableObject;
using quorvel::platform::WaitLink;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*lpEventAttributes*/, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
  if (lpName != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* event = new (std::nothrow) quorvel::platform::EventObject(bManualReset != FALSE, bInitialState != FALSE);
  if (event == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<KernelObject*>(event);
}

BOOL SetEvent(HANDLE hEvent) { return quorvel::platform::SetEventState(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return quorvel::platform::SetEventState(hEvent, false); }

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) {
    KernelObject* object = quorvel::platform::ObjectFromHandle(lpHandles[i]);
    if (object == nullptr || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = static_cast<WaitableObject*>(object);
  }
  return quorvel::platform::WaitForObjects(objects, nCount, bWaitAll != FALSE, dwMilliseconds);
}

namespace {
__attribute__((noinline)) DWORD FailInvalidHandle() {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}
}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  KernelObject* object = quorvel::platform::ObjectFromHandle(hHandle);
  const DWORD result = object != nullptr ? object->WaitAlone(dwMilliseconds) : WAIT_FAILED;
  if (result == WAIT_FAILED) return FailInvalidHandle();
  return result;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0) {
  }
}
