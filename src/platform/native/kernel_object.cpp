/*
 * Holds each thread's last error and closes handles of any kind through the virtual Close of the
 * object behind them.
 */
#include "platform/native/kernel_object.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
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
