#include "velumo/Registration.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <strings.h>

#include <memory>

#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/StoreErrors.h"

namespace velumo {

namespace {

struct ClientClass {
  const char* clsid;
  const char* progId;  // version-independent
  const char* description;
};

const ClientClass kClasses[] = {
    {kVelumoClsid, "Korrinth.Velumo", "Velumo Class"},
    {kSMSMessageClsid, "Korrinth.SMSMessage", "SMSMessage Class"},
    {kVelumoListenerClsid, "Korrinth.VelumoListener", "VelumoListener Class"},
    {kSMSNotificationClsid, "Korrinth.SMSNotification", "Korrinth.SMSNotification Class"},
};

// The absolute path of this library, as the class registry records it.
std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&RegisterServer), &info) == 0 || !info.dli_fname)
    return {};
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

platform::com::InprocServerClass Entry(const ClientClass& c, const std::string& module) {
  platform::com::InprocServerClass entry;
  entry.clsid = c.clsid;
  entry.progId = std::string(c.progId) + ".1";
  entry.versionIndependentProgId = c.progId;
  entry.description = c.description;
  entry.typeLib = kClientTypeLib;
  entry.module = module;
  entry.threadingModel = "Apartment";
  return entry;
}

// A refused write names who may change the class registry (the configuration store).
void Check(DWORD result, const std::string& what) {
  if (result == ERROR_SUCCESS) return;
  std::string text = what + " failed: " + platform::registry::DescribeStoreError(result);
  if (result == ERROR_ACCESS_DENIED) text += "; " + platform::registry::WriteRefusedAdvice();
  ThrowCOMError(HRESULT_FROM_WIN32(result), text);
}

}  // namespace

void RegisterServer() {
  const std::string module = LibraryPath();
  if (module.empty()) ThrowCOMError(E_FAIL, "Could not find the path of the client library");
  for (const auto& c : kClasses) {
    Check(platform::com::RegisterInprocServerClass(Entry(c, module)),
          std::string("Registering ") + c.progId);
  }
  Check(platform::com::RegisterTypeLib(kClientTypeLib, "1.0", "VELUMOCLIENTLib"),
        "Registering the type library");
}

void UnregisterServer() {
  for (const auto& c : kClasses) {
    Check(platform::com::UnregisterInprocServerClass(Entry(c, {})),
          std::string("Unregistering ") + c.progId);
  }
  Check(platform::com::UnregisterTypeLib(kClientTypeLib), "Unregistering the type library");
}

std::unique_ptr<Velumo> CreateVelumoObject(const std::string& progIdOrClsid) {
  platform::com::InprocServerClass entry;
  if (platform::com::LookupInprocServerClass(progIdOrClsid, entry) != ERROR_SUCCESS ||
      strcasecmp(entry.clsid.c_str(), kVelumoClsid) != 0) {
    ThrowCOMError(REGDB_E_CLASSNOTREG, "Class not registered: " + progIdOrClsid);
  }
  return std::make_unique<Velumo>();
}

}  // namespace velumo
