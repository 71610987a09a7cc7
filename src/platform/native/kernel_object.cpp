#include "platform/native/kernel_object.h"

namespace {
// Initial-exec: the module's copy reaches its slot through the thread pointer instead of a call to
// __tls_get_addr (the reader sets the last error around every position query). A module loaded later
// takes its block from the static TLS space the loader keeps for such modules.
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  // Tested first, because ObjectFromHandle answers null for this handle too and the call would
  // then fail.
  if (hObject == quorvel::platform::CurrentThreadPseudoHandle()) return TRUE;
  quorvel::platform::KernelObject* object = quorvel::platform::ObjectFromHandle(hObject);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Close may delete the object, so it is not touched afterwards.
  object->Close();
  return TRUE;
}
