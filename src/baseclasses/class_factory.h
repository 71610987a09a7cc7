// The factory template table that a module defines, and the class factory that hands out its objects.
#pragma once

#include <atomic>

#include "baseclasses/base_object.h"
#include "baseclasses/setup_data.h"
#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

// Creates an object for a template: the outer unknown (may be null) and an HRESULT preset to S_OK, which
// the function sets on failure. The object comes back with no reference counted.
using LPFNNewCOMObject = CUnknown*(WINAPI*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid) ? TRUE : FALSE; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// The module's table, defined by the module itself.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

class CClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // E_POINTER for a null ppv; E_NOINTERFACE when aggregating for anything but IID_IUnknown; else the
  // template's creation failure, or the new object's answer for riid (which destroys it on failure).
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

  // Whether any LockServer(TRUE) of this module is still undone.
  static BOOL IsLocked();

 private:
  ~CClassFactory() = default;

  std::atomic<ULONG> m_cRef{0};
  const CFactoryTemplate* const m_pTemplate;
  static std::atomic<LONG> m_cLocked;
};
