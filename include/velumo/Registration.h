#pragma once
// The library's classes in the class registry, for programs that create objects by ProgID or
// CLSID (the server's script actions create the Velumo object so):
//   Velumo           {4A317A63-D91D-43F4-92DA-BE0EAB857EC0}  "Korrinth.Velumo"
//   SMSMessage       {AF0B2163-E6B3-4FEC-A362-0142C711C50F}  "Korrinth.SMSMessage"
//   VelumoListener   {655A617E-8C1E-4DB1-A5DC-D123D7F1B15D}  "Korrinth.VelumoListener"
//   SMSNotification  {80038A5D-D7B0-4AB7-8BC4-C2323777A1CC}  "Korrinth.SMSNotification"
// each with its versioned ProgID (".1", CurVer of the version-independent one) and
// InprocServer32 = this library's path, threading model "Apartment", and the type library
// key. Failures leave as platform::com::ComError. Thread-safe.

#include <memory>
#include <string>

#include "platform/com/HResult.h"
#include "velumo/Velumo.h"

namespace velumo {

inline constexpr const char* kVelumoClsid = "{4A317A63-D91D-43F4-92DA-BE0EAB857EC0}";
inline constexpr const char* kSMSMessageClsid = "{AF0B2163-E6B3-4FEC-A362-0142C711C50F}";
inline constexpr const char* kVelumoListenerClsid = "{655A617E-8C1E-4DB1-A5DC-D123D7F1B15D}";
inline constexpr const char* kSMSNotificationClsid = "{80038A5D-D7B0-4AB7-8BC4-C2323777A1CC}";
inline constexpr const char* kClientTypeLib = "{E30A856D-B257-4F8F-AFB7-91359DC4592C}";

// Writes the four classes and the type library into the class registry (one transaction per
// class); removes them again. The CLSID key itself stays.
void RegisterServer();
void UnregisterServer();

// A new Velumo object of the class registered under `progIdOrClsid` ("Korrinth.Velumo",
// "Korrinth.Velumo.1" or the CLSID in braces): REGDB_E_CLASSNOTREG when it is not registered
// or is not the Velumo class.
std::unique_ptr<Velumo> CreateVelumoObject(const std::string& progIdOrClsid);

// S_OK when no object of the library is alive, else S_FALSE.
HRESULT CanUnloadNow();

}  // namespace velumo
