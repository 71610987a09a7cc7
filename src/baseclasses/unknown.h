// The COM identity and reference count of every object of the base classes.
//
// An object is a CUnknown: its INonDelegatingUnknown owns the reference count and the interface lookup.
// Every COM interface the object implements forwards its three IUnknown methods to GetOwner(): the outer
// unknown when the object is aggregated, else the object's own non-delegating unknown. Each class that
// adds COM interfaces writes the forwarding once, plainly, in its most derived declaration (one set of
// overrides serves all interfaces it inherits):
//
//   STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
//     return GetOwner()->QueryInterface(riid, ppv);
//   }
//   STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
//   STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
//
// and answers its own interfaces in NonDelegatingQueryInterface, handing every other identifier to its
// base class:
//
//   STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//     if (riid == IID_IMyInterface) return GetInterface(static_cast<IMyInterface*>(this), ppv);
//     return CBaseClass::NonDelegatingQueryInterface(riid, ppv);
//   }
//
// The non-delegating unknown that GetOwner() and NonDelegatingQueryInterface(IID_IUnknown) hand out is a
// real IUnknown (a small member object that calls the NonDelegating* methods), never a reinterpreted
// INonDelegatingUnknown, so that calls through it are well-defined C++.
//
// The outer unknown of an aggregated object is not AddRef'd: the outer object owns the inner one.
#pragma once

#include <atomic>

#include "baseclasses/base_object.h"
#include "platform/windows_api.h"

struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // pName is for diagnostics (may be null); pUnk is the outer unknown, or null when not aggregated.
  CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
  // The same; the HRESULT is not touched (construction cannot fail).
  CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  virtual ~CUnknown();

  // Where the IUnknown methods of every interface of this object go.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own non-delegating unknown as an IUnknown.
  LPUNKNOWN GetNonDelegatingUnknown() { return &m_NonDelegating; }

 protected:
  // Starts at 0: the creator's first AddRef (or QueryInterface) makes it 1.
  std::atomic<LONG> m_cRef{0};

 private:
  // The non-delegating unknown as a genuine IUnknown.
  class CNonDelegatingShim final : public IUnknown {
   public:
    explicit CNonDelegatingShim(CUnknown* pObject) : m_pObject(pObject) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return m_pObject->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pObject->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pObject->NonDelegatingRelease(); }

   private:
    CUnknown* m_pObject;
  };

  CNonDelegatingShim m_NonDelegating;
  LPUNKNOWN const m_pUnknown;
};

// Hands out an interface: E_POINTER for a null ppv, else *ppv = pUnk, one reference added through pUnk
// (that is, on the object's owner), S_OK.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);
