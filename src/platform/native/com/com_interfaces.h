// The COM base interfaces with the Windows method order and calling convention, and the small records
// and enumerations their signatures use.
#pragma once

#include "platform/native/base/guid_constants.h"
#include "platform/native/base/hresult_codes.h"

// Declare a method inside an interface: STDMETHOD(Load)(IStream* p) PURE; expands to a pure
// virtual function returning HRESULT. STDMETHOD_ takes another return type first.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0

using WINBOOL = BOOL;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// LowPart comes first so that on a little-endian machine it overlays the low half of QuadPart.
struct ULARGE_INTEGER_PARTS {
  DWORD LowPart;
  DWORD HighPart;
};
// Two views of one 64-bit number: QuadPart 0x100000002 reads as LowPart 2 and HighPart 1. The
// halves are reached through the named member u.
union ULARGE_INTEGER {
  ULARGE_INTEGER_PARTS u;
  ULONGLONG QuadPart;
};

// Bits that may be combined. Activation here looks only at CLSCTX_INPROC_SERVER, so a request for
// CLSCTX_INPROC_HANDLER alone gets REGDB_E_CLASSNOTREG.
enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
};
using CLSCTX = tagCLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// The combined masks CLSCTX_INPROC (0x3), CLSCTX_SERVER (0x15) and CLSCTX_ALL (0x17) each contain
// the in-process server bit, so activation accepts them.
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// The braced text form of a GUID with its terminator: "{8718CD29-CD5C-421F-B19A-37DC8FBA5027}".
#define CHARS_IN_GUID 39

// Multithreaded is the absence of bit 0x2, not a bit of its own: 0x6 asks for an
// apartment-threaded thread, 0xC for a multithreaded one.
enum tagCOINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};
using COINIT = tagCOINIT;

// Only passed through by pointer here.
struct IStream;
struct IBindCtx;
struct IErrorLog;
// Defined at the end; declared here because IMoniker::Enum names it earlier.
struct IEnumMoniker;

// The declaration order fixes the method table that separately built modules call through, so
// methods must not be moved, inserted or removed. There is no virtual destructor because it would
// add table entries; objects end through Release instead.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

// The class object interface that CoCreateInstance asks for, uses for one CreateInstance call and
// releases.
struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

// Single inheritance appends to the base's table: counting from 0, IUnknown has entries 0 to 2,
// GetClassID is 3 and the methods here are 4 to 7.
struct IPersistStream : public IPersist {
  // Answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so compare with
  // S_OK rather than using SUCCEEDED.
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

// Its own methods follow those of IPersistStream, from entry 8 (BindToObject) to entry 22
// (IsSystemMoniker).
struct IMoniker : public IPersistStream {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                 void** ppvResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                  void** ppvObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                           IMoniker** ppmkReduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                IMoniker** ppmkComposite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  // Yes or no comes back as S_OK or S_FALSE, as with IsDirty.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                        FILETIME* pFileTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                   LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                                     ULONG* pchEaten, IMoniker** ppmkOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;
};

struct IEnumMoniker : public IUnknown {
  // S_FALSE means fewer than celt items were delivered, with the number in *pceltFetched; those
  // delivered are references the caller must release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;
};
