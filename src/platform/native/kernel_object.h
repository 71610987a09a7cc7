// Native kernel objects behind HANDLE: files, threads and events are all objects of this base, so that
// one CloseHandle serves them all, as on Windows.
#pragma once

#include "platform/native/win_types.h"

namespace quorvel::platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects (threads, events) override these; a file is never signalled.
  virtual bool IsWaitable() const { return false; }
};

// Converts a handle to the object it names, or null for null/INVALID_HANDLE_VALUE.
inline KernelObject* ObjectFromHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<KernelObject*>(h);
}

}  // namespace quorvel::platform

// Closes any kernel object; false (and ERROR_INVALID_HANDLE) for a handle that names none.
BOOL CloseHandle(HANDLE hObject);
// Thread-local last error, as the platform's calls leave it.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
