// Creating COM objects by class identifier, for in-process servers.
//
// A few classes are built in and come first: the filter mapper (CLSID_FilterMapper2, CLSID_FilterMapper)
// and the memory allocator (CLSID_MemoryAllocator). Any other class is looked up in the registry store
// (registry.h) under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, whose default value names the module
// file; the module is loaded once, asked for its class object through DllGetClassObject, and stays
// loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
//
// No apartment is required: natively every apartment is the same process, so creation works before
// CoInitialize as well as after it.
#pragma once

#include "platform/native/com/builtin_classes.h"
#include "platform/native/com/com_interfaces.h"

struct COSERVERINFO;

// Why a module's entry point is called; natively the module's constructor and destructor functions
// stand in for the loader's attach and detach calls.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();

// "{8718CD29-CD5C-421F-B19A-37DC8FBA5027}": 39 characters with the terminator, which is what it returns;
// 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in CoTaskMemAlloc memory.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
// Reads the braced form (either case); CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);

namespace quorvel::platform {

// Modules loaded for their class objects and still held (for tests and diagnostics).
int LoadedServerCount();

}  // namespace quorvel::platform
