// VelumoEmail's entry; see EmailHost.h.
#include "emailgw/service/EmailHost.h"

#include <memory>

#include "emailgw/service/CEmailGWClient.h"
#include "emailgw/service/SMSEmailAdaptor.h"
#include "emailgw/service/SMSEmailContract.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/service/CServiceHostModule.h"

namespace emailgw {

ServiceHostSettings VelumoEmailHostSettings() {
  ServiceHostSettings settings;
  settings.serviceName = "Velumo Email Gateway";
  settings.programName = "VelumoEmail";
  settings.appId = "{62C2B279-4CC1-4755-9E83-A2B9E642E7F7}";
  settings.typeLibId = "{784868F2-2B2F-41D6-8246-09C4999DF4B7}";
  settings.typeLibName = "VELUMOEMAILLib";
  settings.unitName = "velumo-email.service";
  settings.busName = kEmailGatewayBusName;
  settings.logToStdoutOutsideServiceMode = true;
  settings.bindsPrivilegedPorts = true;  // the SMTP listener's port 25
  return settings;
}

// Describes the one class in a ServiceHostClass, hands it with the settings to the host module,
// and turns the result of WinMain into the process's exit code.
int RunVelumoEmail(int argc, char** argv, const GatewayTimings& timings,
                   const ClientTimings& clientTimings) {
  const ServiceHostSettings settings = VelumoEmailHostSettings();
  // The gateway's event-log entries carry its own name.
  SetEventSourceName(settings.programName);
  ServiceHostClass smsEmail;
  smsEmail.registration.clsid = kSMSEmailClsid;
  smsEmail.registration.progId = kSMSEmailProgId;
  smsEmail.registration.versionIndependentProgId = kSMSEmailVersionIndependentProgId;
  smsEmail.registration.description = kSMSEmailDescription;
  smsEmail.registration.objectPath = kSMSEmailObjectPath;
  smsEmail.registration.interfaceName = kSMSEmailInterface;
  smsEmail.contractXml = std::string(SMSEmailContractXml());
  // A singleton: built when the class objects are registered; its threads start with it.
  auto gatewayRef = std::make_shared<std::weak_ptr<CSMSEmail>>();
  // The timings are captured by value, so the closure does not depend on this function's
  // parameters. gatewayRef is a shared holder: the gateway stored here becomes visible to hasWork
  // below, also through copies of the two closures.
  smsEmail.registerClassObject = [timings, clientTimings, gatewayRef] {
    auto gateway = std::make_shared<CSMSEmail>(CEmailGWClient::Factory(clientTimings), timings);
    *gatewayRef = gateway;
    // The adaptor owns the gateway and the returned function owns the adaptor. The weak reference
    // adds no owner, so the gateway's destructor, which stops its threads, runs once the last of
    // these owners is gone.
    auto adaptor = std::make_shared<SMSEmailAdaptor>(gateway);
    // The call context is ignored: each caller gets the same adaptor and so the same gateway.
    return [adaptor](const platform::ipc::CallContext&) { return adaptor; };
  };
  // Before the gateway is built and after it is destroyed, lock() gives null and the answer is
  // false. Otherwise the local pointer keeps the gateway alive while HasWork runs.
  smsEmail.hasWork = [gatewayRef] {
    std::shared_ptr<CSMSEmail> gateway = gatewayRef->lock();
    return gateway && gateway->HasWork();
  };

  CServiceHostModule module(settings, {smsEmail});
  return CServiceHostModule::ProcessExitCode(module.WinMain(argc, argv));
}

}  // namespace emailgw
