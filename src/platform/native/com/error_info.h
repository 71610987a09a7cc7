// The COM error object: a sentence (and its source and interface) that a failing method leaves for its
// caller beside the HRESULT, one per thread, with the Windows method orders and identifiers.
//
// One slot per thread for the whole process. Natively the module and its host each link their own copy
// of this static platform, so a slot of each copy's own would keep the module's sentence from the host.
// An executable that links the platform therefore publishes its copy's services under one dynamic name
// (QuorvelComErrorServices, put into its dynamic symbol table by the platform's link options); every
// other copy, a module's, finds that name once and serves the three calls through it: the objects are
// made and held by the host's copy, as one system library holds them on Windows, so they outlive a
// module that is unloaded. A copy that finds no published services (a host that is itself a library)
// serves its own slot.
#pragma once

#include "platform/native/base/win_types.h"
#include "platform/native/com/automation.h"
#include "platform/native/com/com_interfaces.h"

extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;
extern const IID IID_ISupportErrorInfo;

struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

// Answered by an object whose methods of an interface leave an error object when they fail.
struct ISupportErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// A new, empty error object (E_OUTOFMEMORY without memory).
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Makes perrinfo (or nothing, for null) this thread's error object, releasing the one before.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands this thread's error object to the caller and empties the slot: S_FALSE and null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
