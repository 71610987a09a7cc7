/*
 * Keeps a fixed table of static class objects for the classes the platform implements itself.
 * GetBuiltinClassObject looks a CLSID up by value and lets the matching factory answer
 * QueryInterface; the caller then uses CreateInstance, which forwards to that class's create
 * function. Each factory carries an atomic switch that SetBuiltinClassEnabled flips and that is
 * read at lookup, so a factory pointer obtained earlier goes on creating objects after the class
 * is disabled.
 */
#include "platform/native/com/builtin_classes.h"

#include <atomic>

#include "platform/native/dshow/dshow_types.h"
#include "platform/native/mapper/filter_mapper.h"
#include "platform/memory_allocator.h"

namespace {

using CreateFunction = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// The class object of a built-in class: static, so its reference count has no meaning.
class BuiltinFactory final : public IClassFactory {
 public:
  BuiltinFactory(const CLSID& clsid, CreateFunction create, bool aggregatable)
      : m_clsid(clsid), m_create(create), m_aggregatable(aggregatable) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: Release deletes nothing, and QueryInterface can hand out the pointer without an
  // AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // *ppv is already null at this point, so a refused aggregation leaves the caller no stale
    // pointer.
    if (pUnkOuter != nullptr && !m_aggregatable) return CLASS_E_NOAGGREGATION;
    return m_create(pUnkOuter, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  const CLSID& clsid() const { return m_clsid; }
  std::atomic<bool> enabled{true};

 private:
  // Held by reference, so the CLSID passed in must outlive the factory; the table passes global
  // constants.
  const CLSID& m_clsid;
  CreateFunction m_create;
  bool m_aggregatable;
};

// CreateFunction has no CLSID parameter, so this and CreateMapper each bind the one that
// CreateFilterMapper needs.
HRESULT CreateMapper2(IUnknown* outer, REFIID riid, void** ppv) {
  return quorvel::platform::CreateFilterMapper(CLSID_FilterMapper2, outer, riid, ppv);
}
HRESULT CreateMapper(IUnknown* outer, REFIID riid, void** ppv) {
  return quorvel::platform::CreateFilterMapper(CLSID_FilterMapper, outer, riid, ppv);
}

BuiltinFactory g_allocatorFactory(CLSID_MemoryAllocator, quorvel::platform::CreateMemoryAllocator, true);
BuiltinFactory g_mapper2Factory(CLSID_FilterMapper2, CreateMapper2, false);
BuiltinFactory g_mapperFactory(CLSID_FilterMapper, CreateMapper, false);
// Lookup walks this array, so a new factory is found only once it is listed here.
BuiltinFactory* const g_builtins[] = {&g_allocatorFactory, &g_mapper2Factory, &g_mapperFactory};

BuiltinFactory* FindBuiltin(REFCLSID rclsid) {
  for (BuiltinFactory* factory : g_builtins) {
    if (factory->clsid() == rclsid) return factory;
  }
  return nullptr;
}

}  // namespace

namespace quorvel::platform {

void SetBuiltinClassEnabled(REFCLSID rclsid, bool enabled) {
  // An identifier that is not in the table is ignored.
  if (BuiltinFactory* builtin = FindBuiltin(rclsid)) builtin->enabled.store(enabled);
}

namespace detail {

bool GetBuiltinClassObject(REFCLSID rclsid, REFIID riid, void** ppv, HRESULT& result) {
  BuiltinFactory* builtin = FindBuiltin(rclsid);
  // Leaves result and *ppv untouched, so the caller must not read them after false.
  if (builtin == nullptr) return false;
  // A disabled class still returns true: the CLSID is recognized and the failure is in result,
  // with *ppv not written.
  result = builtin->enabled.load() ? builtin->QueryInterface(riid, ppv) : REGDB_E_CLASSNOTREG;
  return true;
}

}  // namespace detail

}  // namespace quorvel::platform
