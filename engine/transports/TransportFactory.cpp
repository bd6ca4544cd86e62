#include "engine/transports/TransportFactory.h"

#include <map>
#include <mutex>

#include "engine/transports/CPluggableTransport.h"
#include "engine/transports/CSMSTransport.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/ErrorReporting.h"

namespace engine {

namespace {

// A paging service bars a number that redials a busy line at once, so a TAP slot that stores
// no delay waits the TAP plug-in's default between dials rather than the slot's 0.
constexpr const char* kTapProgId = "Korrinth.TapTransport";
constexpr uint32_t kTapReconnectDelayMs = 30000;

bool IsTapProgId(const std::string& progId) {
  const std::string versioned = std::string(kTapProgId) + ".";
  return progId == kTapProgId || progId.rfind(versioned, 0) == 0;
}

std::mutex& KindsLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, TransportKind>& Kinds() {
  static std::map<std::string, TransportKind> kinds;
  return kinds;
}

}  // namespace

void RegisterTransportKind(const std::string& typeName, TransportKind kind) {
  std::lock_guard<std::mutex> hold(KindsLock());
  Kinds()[typeName] = std::move(kind);
}

void UnregisterTransportKind(const std::string& typeName) {
  std::lock_guard<std::mutex> hold(KindsLock());
  Kinds().erase(typeName);
}

bool IsBuiltInATType(const std::string& typeName) {
  return CConfigVelumoTransport::IsATType(typeName);
}

CreatedTransport CreateTransport(const std::string& typeName, CSystemConfiguration& configuration,
                                 CHandset& handset) {
  TransportKind kind;
  {
    std::lock_guard<std::mutex> hold(KindsLock());
    auto found = Kinds().find(typeName);
    if (found != Kinds().end()) kind = found->second;
  }
  CreatedTransport created;
  if (!kind.create) {
    if (IsBuiltInATType(typeName)) {
      // A program that did not register its built-in transports (RegisterBuiltInTransports).
      ThrowCOMError(E_FAIL, "The built-in AT transport for \"" + typeName +
                                "\" is not registered in this program");
    }
    // Any other type is a plug-in's; its jobs get two attempts.
    auto host = std::make_unique<CPluggableTransport>(configuration);
    host->Attach(typeName);
    created.transport = std::move(host);
    created.usesConfiguredRetries = false;
    if (IsTapProgId(configuration.GetTransportProgID(typeName))) {
      created.defaultReconnectDelayMs = kTapReconnectDelayMs;
    }
    return created;
  }
  created.transport = kind.create(configuration, handset, typeName);
  created.usesConfiguredRetries = kind.usesConfiguredRetries;
  if (!created.transport)
    ThrowCOMError(E_POINTER, "No transport was created for \"" + typeName + "\"");
  return created;
}

}  // namespace engine
