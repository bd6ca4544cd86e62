#pragma once
// The object model that plug-in modules and their hosts share: reference-counted objects that
// answer interfaces by identifier, the error-info support interface, and class factories.
// Objects cross the module boundary only through these abstract classes; they are destroyed by
// their own module (the last Release), never deleted by a host.

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace plugins {

using platform::com::Guid;
using platform::com::GuidLiteral;

class IUnknown {
 public:
  // Answers the interface `iid` with one reference added, or E_NOINTERFACE with *object null.
  virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // S_OK when failures of the interface `iid` leave error information for the caller.
  virtual HRESULT InterfaceSupportsErrorInfo(const Guid& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

class IClassFactory : public IUnknown {
 public:
  // A new object of the factory's class, answered as `iid`. Aggregation is not supported:
  // a non-null outer gives CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
  // Keeps the module from counting as unloadable while locked.
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr Guid IID_IUnknown = GuidLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IClassFactory = GuidLiteral("{00000001-0000-0000-C000-000000000046}");
inline constexpr Guid IID_ISupportErrorInfo = GuidLiteral("{DF0B3D60-548F-101B-8E65-08002B2BC6B3}");

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

}  // namespace plugins
