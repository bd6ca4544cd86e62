// VelumoCoreServices: the configuration broker. Serves VelumoCore (IVelumoCore) on the bus as
// a service "Velumo Core Services" or as a local server; see CServiceHostModule.
#include <memory>

#include "broker/CoreServicesHost.h"
#include "broker/VelumoCoreAdaptor.h"
#include "broker/client/VelumoCoreContract.h"
#include "foundation/service/CServiceHostModule.h"

int main(int argc, char** argv) {
  const ServiceHostSettings settings = broker::CoreServicesHostSettings();
  ServiceHostClass velumoCore;
  velumoCore.registration.clsid = broker::kVelumoCoreClsid;
  velumoCore.registration.progId = broker::kVelumoCoreProgId;
  velumoCore.registration.versionIndependentProgId = broker::kVelumoCoreVersionIndependentProgId;
  velumoCore.registration.description = broker::kVelumoCoreDescription;
  velumoCore.registration.objectPath = broker::kVelumoCoreObjectPath;
  velumoCore.registration.interfaceName = broker::kVelumoCoreInterface;
  velumoCore.contractXml = std::string(broker::VelumoCoreContractXml());
  // A new object for every client, as the class's multiple-instance class factory makes.
  velumoCore.registerClassObject = [] {
    return [](const platform::ipc::CallContext& caller) {
      return std::make_shared<broker::VelumoCoreAdaptor>(caller.uid);
    };
  };

  CServiceHostModule module(settings, {velumoCore});
  return CServiceHostModule::ProcessExitCode(module.WinMain(argc, argv));
}
