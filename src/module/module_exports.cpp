// The module's self-registration exports; DllGetClassObject and DllCanUnloadNow come from the base
// classes as they stand.
#include "baseclasses/dll_setup.h"

#ifndef _WIN32
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

namespace {

HRESULT Registration(BOOL bRegister) {
#ifndef _WIN32
  // Natively the registry is one store file that every process changes: registration and unregistration
  // hold it for their whole length, so that one running beside the other leaves the filter whole or
  // absent, never its mapper entry without its class key.
  quorvel::platform::RegistryTransaction transaction;
  if (transaction.Status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.Status()));
#endif
  return AMovieDllRegisterServer2(bRegister);
}

}  // namespace

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return Registration(TRUE); }

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return Registration(FALSE); }
