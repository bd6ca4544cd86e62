/*
 * Translates transport ids to and from their two names through one table, and works out which
 * handset slot serves a direction from the current choices.
 */
#include "wizard/WizardSettings.h"

namespace {

struct TransportName {
  int id;
  const char* display;
  const char* registry;
};
constexpr TransportName kTransports[] = {{1, "GSM Modem", "GSM Modem"},
                                         {2, "GSM Handset", "Handset"},
                                         {3, "Internet Gateway (HTTP)", "HTTP"},
                                         {4, "TAP Dial-up", "TAP"}};

}  // namespace

WizardSettings::WizardSettings() = default;

std::string WizardSettings::GetTransportDisplayName(int id) {
  for (const TransportName& t : kTransports) {
    if (t.id == id) return t.display;
  }
  return "";
}

std::string WizardSettings::GetTransportRegistryName(int id) {
  for (const TransportName& t : kTransports) {
    if (t.id == id) return t.registry;
  }
  return "";
}

void WizardSettings::SetTransportFromName(const std::string& name, bool direction) {
  int id = 0;
  for (const TransportName& t : kTransports) {
    // The match is exact and case-sensitive, so "gsm modem" leaves id at 0, none.
    if (name == t.registry) id = t.id;
  }
  TransportFor(direction) = id;
}

int WizardSettings::TransportSlotForDirection(bool direction) const {
  if (direction == kSend) return send ? 1 : 0;
  if (!receive) return 0;
  // Sending by 3 and receiving by 2 gives the receiver slot 2; 1 for both shares slot 1.
  return send && receiveTransport != sendTransport ? 2 : 1;
}
