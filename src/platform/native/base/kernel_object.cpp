/*
 * Holds the per-thread last error and CloseHandle, which leaves the object's end to its virtual
 * Close.
 */
#include "platform/native/base/kernel_object.h"

namespace quorvel::platform::detail {
constinit thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}  // namespace quorvel::platform::detail

BOOL CloseHandle(HANDLE hObject) {
  // Tested first because ObjectFromHandle maps this handle to null as well, which would report
  // failure.
  if (hObject == quorvel::platform::CurrentThreadPseudoHandle()) return TRUE;
  quorvel::platform::KernelObject* object = quorvel::platform::ObjectFromHandle(hObject);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Close();
  return TRUE;
}
