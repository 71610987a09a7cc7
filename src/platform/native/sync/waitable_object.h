// What WaitForSingleObject and WaitForMultipleObjects wait on. All waitable state lives under one
// wait lock, so that a wait on several objects sees (and, for auto-reset events, consumes) their states
// at one instant; each waiting thread sleeps on its own condition and is woken only by the objects it
// waits on. Waiting allocates nothing.
//
// The module and its host each link their own copy of this layer. An object reaches its lock and its
// state only through its virtual methods, so a handle made by one copy works with the calls of the
// other; a single wait cannot mix objects of both copies.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/native/base/kernel_object.h"

namespace quorvel::platform {

class WaitableObject;

// One waiting thread's entry in the list of one object it waits on.
struct WaitLink {
  std::condition_variable* wake = nullptr;
  WaitLink* prev = nullptr;
  WaitLink* next = nullptr;
};

class WaitableObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // The full wait, under the wait lock; events answer polls and set manual-reset events first.
  DWORD WaitAlone(DWORD dwMilliseconds) override;

  // The wait lock of this copy of the layer: it guards every waitable object's signalled state and
  // waiter list.
  static std::mutex& WaitLock();
  // The lock that guards this object (its own copy's wait lock).
  virtual std::mutex& ObjectWaitLock() const { return WaitLock(); }

  // SetEvent/ResetEvent; false for objects that are not events.
  virtual bool SetSignaled(bool /*signaled*/) { return false; }

  // With the wait lock held.
  virtual bool IsSignaledLocked() const = 0;
  // With the wait lock held, once a wait has been satisfied by this object (auto-reset events reset).
  virtual void ConsumeLocked() {}
  // Without the lock, after a satisfied wait returns through this object (a thread is joined here, so
  // that it has truly ended when the wait reports it).
  virtual void AfterSatisfiedWait() {}

  void AddWaiterLocked(WaitLink* link);
  void RemoveWaiterLocked(WaitLink* link);

 protected:
  // With the wait lock held, after the state became signalled.
  void WakeWaitersLocked();

 private:
  WaitLink* m_pFirstWaiter = nullptr;
};

}  // namespace quorvel::platform
