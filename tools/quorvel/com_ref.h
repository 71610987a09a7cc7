// A counted COM reference for the command's code: released at the end of its scope.
#pragma once

#include <utility>

#include "platform/windows_api.h"

namespace quorvel::cli {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : m_p(p) {}  // takes over one reference
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }
  ~ComRef() { Reset(); }

  void Reset() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Another interface of the same object, or an empty reference.
  template <class U>
  ComRef<U> As(REFIID riid) const {
    ComRef<U> other;
    if (m_p == nullptr || FAILED(m_p->QueryInterface(riid, other.PutVoid()))) other.Reset();
    return other;
  }

 private:
  T* m_p = nullptr;
};

}  // namespace quorvel::cli
