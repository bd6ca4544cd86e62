/*
 * Keeps one process-wide table of transport kinds by type name and makes transports from it.
 * Registering, unregistering and lookup share one mutex. CreateTransport copies the entry it finds
 * and runs the creator after the mutex is released, so a slow creator holds up nobody and may
 * itself use the table.
 */
#include "engine/TransportFactory.h"

#include <map>
#include <mutex>

#include "engine/CSMSTransport.h"
#include "foundation/errors/ErrorReporting.h"

namespace engine {

namespace {

// Built on first use, as is the table below, so a registration made while other globals are still
// being set up finds both ready.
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
  return typeName == "Handset" || typeName == "GSM Modem";
}

CreatedTransport CreateTransport(const std::string& typeName, CSystemConfiguration& configuration,
                                 CHandset& handset) {
  // Its create function stays empty when the name is not found, so an unknown name and a kind
  // registered without a creator end in the same error.
  TransportKind kind;
  {
    std::lock_guard<std::mutex> hold(KindsLock());
    auto found = Kinds().find(typeName);
    if (found != Kinds().end()) kind = found->second;
  }
  if (!kind.create) {
    if (IsBuiltInATType(typeName)) {
      ThrowCOMError(E_FAIL, "The built-in AT transport for \"" + typeName +
                                "\" is not available in this build");
    }
    ThrowCOMError(E_FAIL, "Transport plug-ins are not available in this build (transport type \"" +
                              typeName + "\")");
  }
  CreatedTransport created;
  created.transport = kind.create(configuration, handset, typeName);
  created.usesConfiguredRetries = kind.usesConfiguredRetries;
  if (!created.transport) ThrowCOMError(E_POINTER, "No transport was created for \"" + typeName + "\"");
  return created;
}

}  // namespace engine
