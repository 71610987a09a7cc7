// The module's self-registration exports; DllGetClassObject and DllCanUnloadNow come from the base
// classes as they stand.
#include "baseclasses/class_factory.h"
#include "baseclasses/dll_setup.h"
#include "module/default_source.h"
#include "platform/registry_transaction.h"

#ifndef _WIN32
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

namespace {

// The registry is one store that every process changes (natively one file, on Windows the system's):
// registration and unregistration are one transaction, so that one running beside the other leaves the
// filter whole or absent, never its mapper entry without its class key.
//
// Unregistration first puts back what `quorvel register --default-source` replaced in this width's view:
// an uninstaller that runs regsvr32 /u leaves MPEG audio files to the system's own source instead of to a
// class that is about to be gone. When that fails, nothing is unregistered.
HRESULT Registration(BOOL bRegister) {
  quorvel::platform::RegistryTransaction transaction;
  if (transaction.Status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.Status()));
  if (!bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      if (g_Templates[i].m_pAMovieSetup_Filter == nullptr) continue;  // the default-source role keeps no copy
      const quorvel::registration::DefaultSourceResult restored =
          quorvel::registration::RestoreDefaultSource(*g_Templates[i].m_ClsID);
      if (restored.change == quorvel::registration::DefaultSourceChange::kFailed) {
        return restored.status != ERROR_SUCCESS ? HRESULT_FROM_WIN32(static_cast<DWORD>(restored.status)) : E_FAIL;
      }
    }
  }
  const HRESULT hr = AMovieDllRegisterServer2(bRegister);
  // What was written is kept even when a later step failed, as each call would have kept it on its own.
  const LSTATUS committed = transaction.Commit();
  if (FAILED(hr)) return hr;
  return committed == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(committed));
}

}  // namespace

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return Registration(TRUE); }

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return Registration(FALSE); }
