#pragma once
// Owns one reference to a plug-in object's interface.

#include <utility>

#include "plugins/common/PluginUnknown.h"

namespace plugins {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  // Takes over a reference that the caller already holds.
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.m_p = p;
    return result;
  }

  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // For out arguments: releases what is held and answers the place to write a new reference.
  void** ReceiveVoid() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }

  // The interface `iid` of the same object (empty on failure).
  template <class U>
  HRESULT As(const Guid& iid, ComPtr<U>& out) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(iid, out.ReceiveVoid());
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace plugins
