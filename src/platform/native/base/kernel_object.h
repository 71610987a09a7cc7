// Native kernel objects behind HANDLE: files, threads and events are all objects of this base, so that
// one CloseHandle serves them all, as on Windows.
#pragma once

#include "platform/native/base/win_types.h"

namespace quorvel::platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects (threads, events) derive from WaitableObject; a file is never signalled.
  virtual bool IsWaitable() const { return false; }
  // WaitForSingleObject on this object: the wait's result, or WAIT_FAILED (0xFFFFFFFF) for an object that
  // cannot be waited on. One virtual call, made by the calling copy of the layer and run by the object's
  // own copy, so that the worker's poll of its command event per sample costs a few instructions.
  virtual DWORD WaitAlone(DWORD /*dwMilliseconds*/) { return 0xFFFFFFFFu; }
  // What CloseHandle does with the object. A thread's object outlives its handle while the thread runs.
  virtual void Close() { delete this; }
};

// The pseudo handle that GetCurrentThread returns: it names the calling thread and is never closed.
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

// Converts a handle to the object it names, or null for null, INVALID_HANDLE_VALUE and pseudo handles.
inline KernelObject* ObjectFromHandle(HANDLE h) {
  // Null, INVALID_HANDLE_VALUE (-1) and the pseudo handle (-2) in one comparison.
  if (reinterpret_cast<ULONG_PTR>(h) + 2 <= 2) return nullptr;
  return static_cast<KernelObject*>(h);
}

}  // namespace quorvel::platform

// Closes any kernel object; false (and ERROR_INVALID_HANDLE) for a handle that names none. Closing the
// current-thread pseudo handle does nothing and succeeds.
BOOL CloseHandle(HANDLE hObject);
namespace quorvel::platform::detail {
// The calling thread's last error in this copy of the platform. Initial-exec and constant-initialized: read
// and written through the thread pointer alone, with no call to __tls_get_addr even in a loaded module
// (the loader gives such a module's block a place in its static TLS space).
extern constinit thread_local DWORD t_lastError __attribute__((tls_model("initial-exec")));
}  // namespace quorvel::platform::detail

// Thread-local last error, as the platform's calls leave it.
inline DWORD GetLastError() { return quorvel::platform::detail::t_lastError; }
inline void SetLastError(DWORD dwErrCode) { quorvel::platform::detail::t_lastError = dwErrCode; }
