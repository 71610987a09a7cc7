/*
 * Connects the loader and COM to the module's template table. Attaching records the module handle
 * and runs the init routines; after that DllGetClassObject finds a template by its class
 * identifier and wraps it in a factory. DllCanUnloadNow combines the factories' lock count with
 * the count of live objects.
 */
#include "baseclasses/dll_entry.h"

#include <new>

#include "baseclasses/class_factory.h"

HINSTANCE g_hInst = nullptr;

// These two are exports of the module that links them; the module's export list decides what leaves it.
#pragma GCC visibility push(default)

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, LPVOID* ppv) {
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pTemplate = &g_Templates[i];
    if (!pTemplate->IsClassID(rClsID)) continue;
    auto* pFactory = new (std::nothrow) CClassFactory(pTemplate);
    if (pFactory == nullptr) return E_OUTOFMEMORY;
    // The factory starts at zero, so this is the reference the caller receives.
    pFactory->AddRef();
    *ppv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

#pragma GCC visibility pop

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Turns off the thread attach and detach calls, which this function has no work for.
      DisableThreadLibraryCalls(hInstance);
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; ++i) {
        // The init routine is optional; a template without one is passed over.
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      }
      break;
    default:
      break;
  }
  return TRUE;
}
