/*
 * Fills in the fixed names under which the broker is registered and served; the bus name comes
 * from the client contract, so host and clients share one definition.
 */
#include "broker/CoreServicesHost.h"

#include "broker/client/VelumoCoreContract.h"

namespace broker {

ServiceHostSettings CoreServicesHostSettings() {
  ServiceHostSettings settings;
  settings.serviceName = "Velumo Core Services";
  settings.programName = "VelumoCoreServices";
  settings.appId = "{710E7470-0B38-4279-9C4A-EB7035FD2C07}";
  settings.typeLibId = "{DEE4EAA0-2752-49B2-AF90-1AB21E48668C}";
  settings.typeLibName = "VELUMOCORESERVICESLib";
  settings.unitName = "velumo-coreservices.service";
  settings.busName = kCoreServicesBusName;
  return settings;
}

}  // namespace broker
