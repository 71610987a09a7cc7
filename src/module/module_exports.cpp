// The module's self-registration exports; DllGetClassObject and DllCanUnloadNow come from the base
// classes as they stand.
#include "baseclasses/dll_setup.h"

#ifndef _WIN32
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

extern "C" QUORVEL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
