/*
 * Creates objects of one template's class for COM callers and counts the server locks of the
 * module. A factory starts with no references and deletes itself when the last one is released, so
 * whoever creates it must call AddRef first. The lock count is static, so IsLocked answers for all
 * factories together.
 */
#include "baseclasses/class_factory.h"

std::atomic<LONG> CClassFactory::m_cLocked{0};

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : CBaseObject(L"Class factory"), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only hand its outer object the non-delegating unknown.
  if (pUnkOuter != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  CUnknown* pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  // A null object with hr still S_OK is taken as a lack of memory.
  if (pObject == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been counted yet, so the object is deleted directly.
    delete pObject;
    return hr;
  }
  // Holding a reference across the lookup means a failed lookup releases the new object again.
  pObject->NonDelegatingAddRef();
  hr = pObject->NonDelegatingQueryInterface(riid, ppv);
  pObject->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    ++m_cLocked;
  } else {
    --m_cLocked;
  }
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return m_cLocked.load() > 0 ? TRUE : FALSE; }
