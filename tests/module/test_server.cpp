// A minimal in-process server for the activation tests: one class whose objects count themselves,
// with the two exports that COM activation looks up.
#include <atomic>
#include <new>

#include "platform/windows_api.h"

namespace {

// {5D2A8F31-7C4E-4B6A-9E0D-2F1B3C4D5E6F}
constexpr GUID kTestClass = {0x5D2A8F31, 0x7C4E, 0x4B6A, {0x9E, 0x0D, 0x2F, 0x1B, 0x3C, 0x4D, 0x5E, 0x6F}};

// Live objects and server locks are counted apart, and either one keeps the module loaded.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Starts with no references, so its creator must take one before anything can release it. The
// private destructor leaves Release as the only way to destroy it.
class Object final : public IUnknown {
 public:
  Object() { ++g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The result is kept in a local because the members are gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Object() { --g_objects; }
  std::atomic<ULONG> m_refs{0};
};

// A single static instance serves every caller. Its counts are constants, and holding it does not
// keep the module loaded; only LockServer does.
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) Object();
    if (object == nullptr) return E_OUTOFMEMORY;
    // A temporary reference guards the query. On success the count goes 1, 2, 1 and the caller
    // owns the last one; on failure it goes 1, 0 and the object deletes itself, restoring
    // g_objects.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                            void** ppv) {
  if (rclsid != kTestClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
