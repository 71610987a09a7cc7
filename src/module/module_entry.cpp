// The module's entry: the loader's DllMain on Windows; natively a constructor and a destructor function,
// which the dynamic loader runs at load and unload, stand in for it.
#include "baseclasses/dll_entry.h"

#ifdef _WIN32

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

#else

namespace {

HMODULE ThisModule() {
  HMODULE hModule = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &hModule);
  return hModule;
}

__attribute__((constructor)) void OnModuleLoad() { DllEntryPoint(ThisModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnModuleUnload() { DllEntryPoint(g_hInst, DLL_PROCESS_DETACH, nullptr); }

}  // namespace

#endif
