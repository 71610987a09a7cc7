// A worker thread that serves one command at a time.
//
// CallWorker hands the worker a command and waits for its Reply. Commands are serialised by
// m_AccessLock, which a caller may also hold across several commands (it is re-entrant) to keep another
// thread's commands from coming between them. The worker sees a command with GetRequest (waits) or
// CheckRequest (looks without waiting); the command stays pending until the worker answers it with Reply.
//
// The thread joins the multithreaded COM apartment for its life (CoInitializeEx, looked up in ole32.dll
// at run time so that the module needs no import of it), and leaves it at the end if joining succeeded.
//
// A worker must answer every command until its ThreadProc returns; whoever makes it return closes it
// (Close) while holding m_AccessLock, after which CallWorker answers E_FAIL again.
#pragma once

#include <atomic>

#include "baseclasses/crit_sec.h"
#include "platform/windows_api.h"

class CAMThread {
 public:
  // E_OUTOFMEMORY through phr (when given) if the command events can't be created.
  explicit CAMThread(HRESULT* phr = nullptr);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; FALSE when one exists already or it can't be started.
  BOOL Create();
  // Sends a command and returns the worker's reply; E_FAIL when no worker thread exists.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes its handle.
  void Close();
  BOOL ThreadExists() const { return m_hThread.load() != nullptr; }
  // How many threads Create has started so far: a caller that looked at the worker, let go of the command
  // lock and took it again sees whether the worker is still the one it looked at.
  ULONG ThreadsCreated() const { return m_cCreated.load(); }
  // True on the worker thread itself (while it exists).
  BOOL IsWorkerThread() const { return m_dwThreadId.load() == GetCurrentThreadId(); }

  // On the worker thread: wait for the next command / look whether one is pending / answer it.
  DWORD GetRequest();
  // Asked once per sample while pushing: while no command has been sent since the last look found none,
  // the answer comes from a flag, without a call into the system.
  BOOL CheckRequest(DWORD* pParam) {
    if (!m_bMaybeSent.load(std::memory_order_acquire)) return FALSE;
    return PollRequest(pParam);
  }
  void Reply(DWORD dw);

  // Serialises CallWorker.
  CCritSec m_AccessLock;
  // Free for the worker's own use.
  CCritSec m_WorkerLock;

  // Joins the multithreaded apartment on the calling thread through a run-time lookup.
  static HRESULT CoInitializeHelper();

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  BOOL PollRequest(DWORD* pParam);

  std::atomic<HANDLE> m_hThread{nullptr};
  std::atomic<DWORD> m_dwThreadId{0};
  std::atomic<ULONG> m_cCreated{0};
  HANDLE m_hEventSend = nullptr;      // manual reset: set by CallWorker, reset by Reply
  HANDLE m_hEventComplete = nullptr;  // auto reset: set by Reply
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  // Set by CallWorker after it has set the send event: a command may be pending. Cleared only by the
  // worker's look that finds the event reset (PollRequest), so it is never clear while a command waits.
  std::atomic<bool> m_bMaybeSent{false};
};
