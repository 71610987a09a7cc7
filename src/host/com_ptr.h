// The one counted COM reference of the host, its tools and its tests: it owns one reference and
// releases it at the end of its scope. A copy adds a reference of its own, so a pointer can be kept in a
// container or handed on by value as any COM caller would.
#pragma once

#include <utility>

#include "platform/windows_api.h"

namespace quorvel::host {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : m_p(p) {}  // takes over one reference
  ComPtr(const ComPtr& other) : m_p(other.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // A new reference to an object the caller keeps its own reference to.
  static ComPtr Share(T* p) {
    if (p != nullptr) p->AddRef();
    return ComPtr(p);
  }

  void Reset() {
    if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Releases what it holds and hands out its slot for a call that returns a new reference.
  T** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Gives up its reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

  // Another interface of the same object, or an empty pointer.
  template <class U>
  ComPtr<U> As(REFIID riid) const {
    ComPtr<U> other;
    if (m_p == nullptr || FAILED(m_p->QueryInterface(riid, other.PutVoid()))) other.Reset();
    return other;
  }

 private:
  T* m_p = nullptr;
};

}  // namespace quorvel::host
