/*
 * Implements the per-thread error object and lets several copies of this code in one process share
 * a single set of slots. The three public calls at the end go through Services(), which picks a
 * table of functions once: the one found under the published name, or this copy's own. The
 * functions behind that table, OwnCreate, OwnSet and OwnGet, make CErrorObject instances and move
 * references in and out of the calling thread's slot.
 */
#include "platform/native/com/error_info.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

#include "platform/native/base/guid_constants.h"

// constinit guarantees initialisation at compile time, so the identifiers can be used from static
// constructors in other files.
constinit const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constinit const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constinit const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

namespace {

// What one copy of the platform lends the others. Only ever extended at the end.
struct ComErrorServices {
  // Lets a copy that finds this table check that it is long enough before reading the function
  // pointers.
  DWORD cbSize;
  HRESULT (*pfnCreate)(ICreateErrorInfo**);
  HRESULT (*pfnSet)(ULONG, IErrorInfo*);
  HRESULT (*pfnGet)(ULONG, IErrorInfo**);
};

// One error object: both faces on one reference count. The strings are BSTRs (plain malloc), so any copy
// of the platform may free what GetDescription handed out.
class CErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The class has two IUnknown bases, so IUnknown must always be answered with the same one:
    // callers compare that pointer to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Release order publishes this thread's writes, and acquire order lets the thread that reaches
    // zero see those of the others before it deletes the object.
    const ULONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRef == 0) delete this;
    return cRef;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = m_guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstr) override { return CopyOut(m_bstrSource, pBstr); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstr) override { return CopyOut(m_bstrDescription, pBstr); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstr) override { return CopyOut(m_bstrHelpFile, pBstr); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdw) override {
    if (pdw == nullptr) return E_INVALIDARG;
    *pdw = m_dwHelpContext;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    m_guid = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR sz) override { return Replace(&m_bstrSource, sz); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR sz) override { return Replace(&m_bstrDescription, sz); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR sz) override { return Replace(&m_bstrHelpFile, sz); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dw) override {
    m_dwHelpContext = dw;
    return S_OK;
  }

 private:
  // Private, so that the object can end only through Release.
  ~CErrorObject() {
    SysFreeString(m_bstrSource);
    SysFreeString(m_bstrDescription);
    SysFreeString(m_bstrHelpFile);
  }

  // The caller gets its own copy, to be freed with SysFreeString. A string that was never set
  // comes back as null with S_OK. Copying by length keeps embedded zero characters.
  static HRESULT CopyOut(BSTR bstr, BSTR* pOut) {
    if (pOut == nullptr) return E_INVALIDARG;
    *pOut = nullptr;
    if (bstr == nullptr) return S_OK;
    *pOut = SysAllocStringLen(bstr, SysStringLen(bstr));
    return *pOut != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Replace(BSTR* pTarget, LPOLESTR sz) {
    BSTR bstrNew = nullptr;
    // Allocates before the old string is freed, so running out of memory leaves the old text in
    // place. A null sz clears the string.
    if (sz != nullptr && (bstrNew = SysAllocString(sz)) == nullptr) return E_OUTOFMEMORY;
    SysFreeString(*pTarget);
    *pTarget = bstrNew;
    return S_OK;
  }

  // Starts at 1, the reference OwnCreate hands to its caller.
  std::atomic<ULONG> m_cRef{1};
  GUID m_guid = GUID_NULL;
  BSTR m_bstrSource = nullptr;
  BSTR m_bstrDescription = nullptr;
  BSTR m_bstrHelpFile = nullptr;
  DWORD m_dwHelpContext = 0;
};

// The thread's object; released when the thread ends.
struct ThreadSlot {
  IErrorInfo* pInfo = nullptr;
  ~ThreadSlot() {
    if (pInfo != nullptr) pInfo->Release();
  }
};
thread_local ThreadSlot t_slot;

HRESULT OwnCreate(ICreateErrorInfo** pp) {
  if (pp == nullptr) return E_INVALIDARG;
  auto* pObject = new (std::nothrow) CErrorObject;
  *pp = pObject;
  return pObject != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The slot keeps a reference of its own and the caller keeps theirs. The first argument is
// ignored.
HRESULT OwnSet(ULONG, IErrorInfo* pInfo) {
  // Taken before the old object is released: if the same object is set again and the slot holds
  // its last reference, the other order would destroy it.
  if (pInfo != nullptr) pInfo->AddRef();
  IErrorInfo* pOld = t_slot.pInfo;
  t_slot.pInfo = pInfo;
  if (pOld != nullptr) pOld->Release();
  return S_OK;
}

HRESULT OwnGet(ULONG, IErrorInfo** pp) {
  if (pp == nullptr) return E_INVALIDARG;
  *pp = t_slot.pInfo;
  // The slot's reference passes to the caller, hence no AddRef; emptying the slot prevents a
  // second Release when the thread ends.
  t_slot.pInfo = nullptr;
  return *pp != nullptr ? S_OK : S_FALSE;
}

constexpr ComErrorServices kOwnServices = {sizeof(ComErrorServices), OwnCreate, OwnSet, OwnGet};

}  // namespace

// The name the executable's copy is published under (see error_info.h and the platform's link options).
extern "C" __attribute__((visibility("default"), used)) const ComErrorServices* QuorvelComErrorServices() {
  return &kOwnServices;
}

namespace {

// The services of the first copy in the process's search order: the executable's where it published
// them, else this copy's own. Looked up once; the executable outlives every module it loads.
const ComErrorServices& Services() {
  // A function-local static is initialised once even when several threads arrive together, so a
  // copy never changes tables midway.
  static const ComErrorServices* const pServices = [] {
    using Getter = const ComErrorServices* (*)();
    auto pfn = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "QuorvelComErrorServices"));
    const ComErrorServices* pFound = pfn != nullptr ? pfn() : nullptr;
    // A longer table is accepted because fields are only added at the end; a shorter one lacks
    // functions this copy would call, so its own table is used.
    return pFound != nullptr && pFound->cbSize >= sizeof(ComErrorServices) ? pFound : &kOwnServices;
  }();
  return *pServices;
}

}  // namespace

// Goes through the table even for creation, so the object's code belongs to the copy that holds
// the slot.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) { return Services().pfnCreate(pperrinfo); }
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) { return Services().pfnSet(dwReserved, perrinfo); }
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) { return Services().pfnGet(dwReserved, pperrinfo); }
