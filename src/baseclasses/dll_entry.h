// The module entry points that work from the module's factory template table (class_factory.h).
#pragma once

#include "platform/windows_api.h"

// The module's own handle, recorded at load; registration finds the module's path through it.
extern HINSTANCE g_hInst;

// IID_IUnknown or IID_IClassFactory only (else E_NOINTERFACE, ppv untouched); a new class factory for
// the template of rClsID with one reference, CLASS_E_CLASSNOTAVAILABLE for a class not in the table,
// or E_OUTOFMEMORY.
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, LPVOID* ppv);
// S_FALSE while a server lock is held or any object of the base classes is alive; else S_OK.
STDAPI DllCanUnloadNow();

// The loader's attach and detach: records the module handle and runs the templates' init routines.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
