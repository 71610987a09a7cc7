// quorvel::platform::RegistryTransaction on both builds: several registry calls that another process
// sees as one change.
//
// Natively it holds the registry store's lock and keeps the calls' changes in memory until Commit
// (native/registry.h). On Windows every registry call is already atomic on its own; the transaction is a
// named mutex that processes changing our registrations take in turn, waiting a bounded time, so that
// two of them never interleave their steps. A Windows mutex may be taken again by the thread that holds
// it, so transactions nest there as they do natively.
#pragma once

#ifdef _WIN32
#include "platform/windows_api.h"

namespace quorvel::platform {

class RegistryTransaction {
 public:
  static constexpr DWORD kWaitMilliseconds = 10000;

  RegistryTransaction() {
    m_hMutex = CreateMutexW(nullptr, FALSE, L"Quorvel.RegistryTransaction");
    if (m_hMutex == nullptr) {
      m_status = static_cast<LSTATUS>(GetLastError());
      return;
    }
    const DWORD waited = WaitForSingleObject(m_hMutex, kWaitMilliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      m_bHeld = true;
      return;
    }
    m_status = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : static_cast<LSTATUS>(GetLastError());
  }
  ~RegistryTransaction() {
    if (m_bHeld) ReleaseMutex(m_hMutex);
    if (m_hMutex != nullptr) CloseHandle(m_hMutex);
  }
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  LSTATUS Status() const { return m_status; }
  // Each call has already been written.
  LSTATUS Commit() { return m_status; }

 private:
  HANDLE m_hMutex = nullptr;
  bool m_bHeld = false;
  LSTATUS m_status = ERROR_SUCCESS;
};

}  // namespace quorvel::platform
#else
#include "platform/native/registry/registry.h"
#endif
