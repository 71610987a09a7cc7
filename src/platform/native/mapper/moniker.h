// The moniker IFilterMapper2::EnumMatchingFilters hands out for one entry.
#pragma once

#include <string>
#include <utility>

#include "platform/native/com/com_activation.h"
#include "platform/native/com/task_memory.h"
#include "platform/native/dshow/dshow_interfaces.h"
#include "platform/native/mapper/ref_counted.h"

namespace quorvel::platform::mapper {

// Names one mapper entry; binding creates the filter by its class identifier.
class FilterMoniker final : public RefCounted<IMoniker> {
 public:
  // The name and class identifier are stored as given; nothing here checks that they belong
  // together.
  FilterMoniker(std::wstring displayName, const CLSID& clsid) : m_displayName(std::move(displayName)), m_clsid(clsid) {}

  // These interfaces form one inheritance chain, so the single pointer Answer gives out serves for
  // each of them.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {&IID_IUnknown, &IID_IPersist, &IID_IPersistStream, &IID_IMoniker});
  }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  // The moniker doesn't change after construction, so there is never anything to save.
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // Asks for a new object on each call, using the stored class identifier. The display name isn't
  // parsed and the registry entry isn't read again here; the bind context and left moniker are
  // ignored.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    return CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override {
    if (ppvObj != nullptr) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    if (ppmkReduced == nullptr) return E_POINTER;
    *ppmkReduced = this;
    // The caller gets its own reference to this same object and must release it.
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (ppenumMoniker == nullptr) return E_POINTER;
    *ppenumMoniker = nullptr;
    // Success with a null enumerator tells the caller that the moniker has no component parts.
    return S_OK;
  }
  // Compares display names, case included, so a moniker of another implementation can be equal
  // too. One that can't give its name counts as different, not as an error.
  STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override {
    if (pmkOtherMoniker == nullptr) return E_INVALIDARG;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other)) || other == nullptr) return S_FALSE;
    const bool same = m_displayName == other;
    // GetDisplayName hands over ownership of the string, so it is freed here once compared.
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* pdwHash) override {
    if (pdwHash == nullptr) return E_POINTER;
    DWORD hash = 2166136261u;
    // Uses only the display name, as IsEqual does, so equal monikers hash alike. The unsigned
    // arithmetic wraps, and an empty name gives the starting value.
    for (wchar_t c : m_displayName) hash = (hash ^ static_cast<DWORD>(c)) * 16777619u;
    *pdwHash = hash;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (ppszDisplayName == nullptr) return E_POINTER;
    // Counts the terminator: a name of 3 characters takes 4 * sizeof(wchar_t) bytes. The caller
    // frees the copy with CoTaskMemFree.
    const std::size_t bytes = (m_displayName.size() + 1) * sizeof(wchar_t);
    *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*ppszDisplayName == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*ppszDisplayName, m_displayName.c_str(), bytes);
    return S_OK;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
    if (pdwMksys == nullptr) return E_POINTER;
    *pdwMksys = 0;  // not one of the system's kinds
    return S_FALSE;
  }

 private:
  // A success code, so callers testing with SUCCEEDED go on to use the returned moniker.
  static constexpr HRESULT MK_S_REDUCED_TO_SELF = 0x000401E2;
  std::wstring m_displayName;
  CLSID m_clsid;
};

}  // namespace quorvel::platform::mapper
