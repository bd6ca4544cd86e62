#pragma once
// The class registry of out-of-process classes, kept under HKEY_CLASSES_ROOT of the registry
// store, as COM keeps it: CLSID, ProgID and AppID lead to the program that serves the class
// (LocalServer32) and, on this platform, to where it serves it on the bus.
//
//   CLSID\{clsid}                 = description; AppID = {appid}
//     LocalServer32               = program path
//     ProgID                      = progId
//     VersionIndependentProgID    = versionIndependentProgId
//     TypeLib                     = {typelib}
//     Programmable
//     DBus                        BusName, ObjectPath, Interface
//   <progId>                      = description; CLSID = {clsid}
//   <versionIndependentProgId>    = description; CLSID = {clsid}; CurVer = progId
//   AppID\{appid}                 = program name   (LocalService, ServiceParameters: the service)
//   AppID\<exe file name>         AppID = {appid}
//   TypeLib\{typelib}\<version>   = library name
//
// In-process classes (plug-in modules) have InprocServer32 = the module's absolute path, with
// the value ThreadingModel, instead of LocalServer32, AppID and DBus.
//
// Every write is one transaction of the store: all of a registration lands or none.
// Results are Win32 codes of the store (ERROR_ACCESS_DENIED when it is read-only).
// Thread-safe, as the store is.

#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/registry/Registry.h"

namespace platform::com {

struct LocalServerClass {
  std::string clsid;                     // "{21D27C3E-405A-491E-98C9-8314EC04E918}"
  std::string progId;                    // "VelumoCoreServices.VelumoCore.1"
  std::string versionIndependentProgId;  // "VelumoCoreServices.VelumoCore"
  std::string description;               // "VelumoCore Class"
  std::string appId;
  std::string typeLib;
  std::string program;  // LocalServer32: the program's absolute path
  std::string busName;  // where the program serves the class
  std::string objectPath;
  std::string interfaceName;  // the D-Bus interface of the class's object
};

[[nodiscard]] DWORD RegisterLocalServerClass(const LocalServerClass& entry);
// Removes the CLSID key and both ProgID keys; missing keys are no error.
[[nodiscard]] DWORD UnregisterLocalServerClass(const LocalServerClass& entry);
// By CLSID ("{...}", any letter case) or by either ProgID; ERROR_FILE_NOT_FOUND when the class
// is not registered (REGDB_E_CLASSNOTREG to COM callers).
[[nodiscard]] DWORD LookupLocalServerClass(const std::string& clsidOrProgId,
                                           LocalServerClass& entry);

// AppID\{appid} with the program's name, and AppID\<exeName> pointing at it.
[[nodiscard]] DWORD RegisterAppId(const std::string& appId, const std::string& programName,
                                  const std::string& exeName);
// Removes both keys (with the service values under the AppID); AppID itself stays.
[[nodiscard]] DWORD UnregisterAppId(const std::string& appId, const std::string& exeName);

struct InprocServerClass {
  std::string clsid;
  std::string progId;                    // "Korrinth.HTTPTransport.1"
  std::string versionIndependentProgId;  // "Korrinth.HTTPTransport"
  std::string description;
  std::string typeLib;
  std::string module;  // InprocServer32: the library's absolute path
  std::string threadingModel = "Both";
};

// `alsoApply` lands in the same transaction (a plug-in's Transports key).
[[nodiscard]] DWORD RegisterInprocServerClass(
    const InprocServerClass& entry, const std::vector<platform::registry::Change>& alsoApply = {});
[[nodiscard]] DWORD UnregisterInprocServerClass(
    const InprocServerClass& entry, const std::vector<platform::registry::Change>& alsoApply = {});
// As LookupLocalServerClass; a class without InprocServer32 is not found.
[[nodiscard]] DWORD LookupInprocServerClass(const std::string& clsidOrProgId,
                                            InprocServerClass& entry);

[[nodiscard]] DWORD RegisterTypeLib(const std::string& typeLib, const std::string& version,
                                    const std::string& name);
[[nodiscard]] DWORD UnregisterTypeLib(const std::string& typeLib);

}  // namespace platform::com
