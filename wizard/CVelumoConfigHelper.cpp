/*
 * Translates between the numbered transport slots of the stored configuration and the wizard's
 * send and receive choices. Loading looks at slots 1 and 2 only; applying collects the choices in
 * a local table and then writes all slots to the registry. The number-processing expression
 * travels with both. The engine is asked to reload last, because it has to find the finished
 * values. The e-mail switches go through their own configuration object, and the gateway's reload
 * is left to the caller.
 */
#include "wizard/CVelumoConfigHelper.h"

#include "client/CVelumoServerConnection.h"
#include "console/CEmailGatewayConnection.h"
#include "console/ConsoleErrors.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/registry/Registry.h"
#include "wizard/WizardErrors.h"

namespace {

namespace reg = platform::registry;

// Opens (creating) a key below the product key for writing; a COM error when it cannot.
HKEY OpenForWriting(const std::string& subKey) {
  HKEY key = nullptr;
  std::string path = CConfigVelumo::kProductKeyPath;
  // An empty subKey means the product key itself, while "Handsets\3" means slot 3 below it. The
  // caller owns the returned key and has to close it.
  if (!subKey.empty()) path += "\\" + subKey;
  if (reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    ThrowCOMError(E_FAIL, "Insufficent rights to write to the registry");
  }
  return key;
}

// Closes the key itself before throwing, so callers close it only after their last successful
// write and must not touch it after an exception.
void Write(HKEY key, const std::string& name, const std::string& value) {
  if (reg::SetValue(key, name, value) != ERROR_SUCCESS) {
    reg::CloseKey(key);
    ThrowCOMError(E_FAIL, "Insufficent rights to write to the registry");
  }
}

// The defaults describe an unused slot: one that no direction claims is written with three "0"
// flags and an empty transport.
struct SlotSelection {
  bool enabled = false;
  bool incoming = false;
  bool outgoing = false;
  std::string transport;
};

}  // namespace

void CVelumoConfigHelper::LoadTransportSelection(WizardSettings& model) {
  model.send = model.receive = false;
  CSystemConfiguration& config = model.systemConfiguration;
  const CConfigVelumoTransport& one = config.GetTransportConfiguration(1);
  const CConfigVelumoTransport& two = config.GetTransportConfiguration(2);
  if (one.IsEnabled()) {
    // A slot 1 that serves both directions settles both choices, and slot 2 is not consulted.
    // Otherwise slot 1 settles one direction and slot 2 can only add the opposite one.
    if (one.IsOutgoing() && one.IsIncoming()) {
      model.send = model.receive = true;
      model.SetTransportFromName(one.GetTransport(), WizardSettings::kSend);
      model.SetTransportFromName(one.GetTransport(), WizardSettings::kReceive);
    } else if (one.IsOutgoing()) {
      model.send = true;
      model.SetTransportFromName(one.GetTransport(), WizardSettings::kSend);
      if (two.IsEnabled() && two.IsIncoming()) {
        model.receive = true;
        model.SetTransportFromName(two.GetTransport(), WizardSettings::kReceive);
      }
    } else if (one.IsIncoming()) {
      model.receive = true;
      model.SetTransportFromName(one.GetTransport(), WizardSettings::kReceive);
      if (two.IsEnabled() && two.IsOutgoing()) {
        model.send = true;
        model.SetTransportFromName(two.GetTransport(), WizardSettings::kSend);
      }
    }
  }
  model.numberProcessingExpr = config.GetNumberProcessingExpr();
  HKEY key = nullptr;
  std::string value;
  // Tells a stored expression from an absent one: true only when the registry value can be read.
  // The dialling rules page ticks its box when this is false.
  model.numberProcessingExprExists = false;
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    model.numberProcessingExprExists =
        reg::QueryValue(key, "NumberProcessingExpr", &value) == ERROR_SUCCESS;
    reg::CloseKey(key);
  }
}

void CVelumoConfigHelper::ApplyTransportSelection(WizardSettings& model) {
  model.systemConfiguration.Load();
  // One element more than there are slots, so that the index equals the slot number; element 0 is
  // not written out.
  SlotSelection slots[CSystemConfiguration::kHandsetCount + 1];
  if (model.send) {
    SlotSelection& s = slots[model.TransportSlotForDirection(WizardSettings::kSend)];
    s.enabled = s.outgoing = true;
    s.transport = WizardSettings::GetTransportRegistryName(model.sendTransport);
  }
  // Both directions may map to the same slot, and its entry then collects both flags: slot 1 is
  // written with Enabled, Incoming and Outgoing all "1". With separate slots each entry gets one
  // direction.
  if (model.receive && WizardSettings::CanReceive(model.receiveTransport)) {
    SlotSelection& s = slots[model.TransportSlotForDirection(WizardSettings::kReceive)];
    s.enabled = s.incoming = true;
    s.transport = WizardSettings::GetTransportRegistryName(model.receiveTransport);
  }
  // Unused slots are written too, which switches off what an earlier run had selected. The writes
  // are not one transaction: a failure at slot 3 leaves slots 1 and 2 already changed.
  for (int n = 1; n <= CSystemConfiguration::kHandsetCount; ++n) {
    HKEY key = OpenForWriting("Handsets\\" + std::to_string(n));
    Write(key, "Enabled", slots[n].enabled ? "1" : "0");
    Write(key, "Incoming", slots[n].incoming ? "1" : "0");
    Write(key, "Outgoing", slots[n].outgoing ? "1" : "0");
    Write(key, "Transport", slots[n].transport);
    reg::CloseKey(key);
  }
  model.systemConfiguration.SetNumberProcessingExpr(model.numberProcessingExpr);
  HKEY root = OpenForWriting("");
  Write(root, "NumberProcessingExpr", model.numberProcessingExpr);
  reg::CloseKey(root);
  RefreshSMSEngineConfiguration();
}

void CVelumoConfigHelper::RefreshSMSEngineConfiguration() {
  Guarded("CVelumoConfigHelper::RefreshSMSEngineConfiguration", [] {
    CVelumoServerConnection connection;
    connection.SetCallTimeout(kWizardCallTimeoutMs);
    std::shared_ptr<engine::SMSEngineProxy> engine;
    // This inner catch covers the connection attempt alone. A failed reload call leaves through
    // CheckCall and reaches Guarded.
    try {
      engine = connection.GetServer();
    } catch (...) {
      // A server that cannot be reached does not run: it reads the configuration when it
      // starts, and the page that starts it tells why it cannot.
      return;
    }
    if (!engine) return;
    const platform::ipc::Status status = engine->RefreshConfiguration();
    // A server that was ending took nothing: it is not running, and the next one reads the
    // configuration as it starts.
    if (status.hr != CO_E_SERVER_STOPPING) CheckCall(status);
  });
}

bool CVelumoConfigHelper::RefreshEmailGWConfiguration(CEmailGatewayConnection& gateway) {
  return Guarded("CVelumoConfigHelper::RefreshEmailGWConfiguration",
                 [&] { gateway.RefreshConfiguration(); });
}

void CVelumoConfigHelper::LoadEmailIntegration(WizardSettings& model) {
  // One enabled direction is enough to count as integration. Applying sets both to the same value,
  // so a configuration with only incoming enabled ends with both enabled.
  model.emailIntegration = model.emailConfiguration.GetIncomingEnabled() ||
                           model.emailConfiguration.GetOutgoingEnabled();
}

void CVelumoConfigHelper::ApplyEmailIntegration(WizardSettings& model) {
  model.emailConfiguration.SetIncomingEnabled(model.emailIntegration);
  model.emailConfiguration.SetOutgoingEnabled(model.emailIntegration);
  model.emailConfiguration.Save();
}
