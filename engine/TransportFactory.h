#pragma once
// Creates the transport of a handset slot from its transport type name. Kinds of transport are
// registered by name at program start: the server registers the built-in AT transport for
// "Handset" and "GSM Modem", test programs their own kinds. A name without a registered kind
// is a plug-in type, served by the plug-in host.
//
// Threads: register before the engine starts; Create is called on the main thread.
// Failures: Create raises a COM error (E_FAIL) naming the type when no kind can serve it, and
// passes on whatever the kind's creator throws.

#include <functional>
#include <memory>
#include <string>

class CSMSTransport;
class CSystemConfiguration;
class CHandset;

namespace engine {

struct TransportKind {
  std::function<std::unique_ptr<CSMSTransport>(CSystemConfiguration& configuration,
                                               CHandset& handset, const std::string& typeName)>
      create;
  // True for transports that count every failed send as an attempt against MaxSendRetries
  // of the configuration; false for plug-ins, whose jobs get two attempts.
  bool usesConfiguredRetries = true;
};

// Replaces any kind registered under the same name (compared exactly).
void RegisterTransportKind(const std::string& typeName, TransportKind kind);
void UnregisterTransportKind(const std::string& typeName);

struct CreatedTransport {
  std::unique_ptr<CSMSTransport> transport;
  bool usesConfiguredRetries = true;
};

CreatedTransport CreateTransport(const std::string& typeName, CSystemConfiguration& configuration,
                                 CHandset& handset);

// True for the type names that the built-in AT transport serves.
bool IsBuiltInATType(const std::string& typeName);

}  // namespace engine
