// The reference count of the small COM objects the filter mapper hands out (monikers, enumerators):
// one count, deleted at zero, and the interface lookup each answers with.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/native/com/com_interfaces.h"

namespace quorvel::platform::mapper {

template <typename Interface>
class RefCounted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<const IID*> iids) {
    if (ppv == nullptr) return E_POINTER;
    for (const IID* iid : iids) {
      if (riid == *iid) {
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> m_cRef{1};
};

}  // namespace quorvel::platform::mapper
