#pragma once
// Creates the transport of a handset slot from its transport type name. Kinds of transport are
// registered by name at program start: the server registers the built-in AT transport for
// "Handset" and "GSM Modem", test programs their own kinds. Any other name is a plug-in type:
// a CPluggableTransport attached to the plug-in registered under Transports\<name>.
//
// Threads: register before the engine starts; Create is called on the main thread.
// Failures: Create raises a COM error (E_FAIL) for "Handset" and "GSM Modem" without the
// built-in kind, and passes on whatever the kind's creator or the plug-in host's Attach throws
// (a plug-in type without a ProgID value); a plug-in that cannot be created fails at the host's
// first call (E_POINTER).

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
  // The pause before a new connect after a failed one when the slot stores no
  // ReconnectDelayAfterError: 0, or for the TAP plug-in the 30000 ms of its own settings.
  uint32_t defaultReconnectDelayMs = 0;
};

CreatedTransport CreateTransport(const std::string& typeName, CSystemConfiguration& configuration,
                                 CHandset& handset);

// True for the type names that the built-in AT transport serves.
bool IsBuiltInATType(const std::string& typeName);

}  // namespace engine
