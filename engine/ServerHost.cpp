#include "engine/ServerHost.h"

#include <memory>
#include <string>

#include "engine/CSMSEngine.h"
#include "engine/SMSEngineAdaptor.h"
#include "engine/client/SMSEngineContract.h"
#include "foundation/service/CServiceHostModule.h"

namespace engine {

int RunVelumoServer(int argc, char** argv, const ServerOptions& options) {
  ServiceHostSettings settings;
  settings.serviceName = "VelumoServer";
  settings.programName = "VelumoServer";
  settings.appId = "{1BAE1CC5-D42B-4320-B2FF-07D87DBF74D5}";
  settings.typeLibId = "{1D356AB2-FCCC-4F0C-892D-3C9AEA44C67A}";
  settings.typeLibName = "VELUMOSERVERLib";
  settings.unitName = "velumo-server.service";
  settings.busName = kServerBusName;

  ServiceHostClass smsEngine;
  smsEngine.registration.clsid = "{80018476-A6F6-46F4-B933-37623D31E814}";
  smsEngine.registration.progId = "Korrinth.SMSEngine.1";
  smsEngine.registration.versionIndependentProgId = "Korrinth.SMSEngine";
  smsEngine.registration.description = "SMSEngine Class";
  smsEngine.registration.objectPath = kSMSEngineObjectPath;
  smsEngine.registration.interfaceName = kSMSEngineInterface;
  smsEngine.contractXml = std::string(SMSEngineContractXml());
  // A singleton: every client gets the one engine, built here.
  const HandsetTimings timings = options.timings;
  smsEngine.registerClassObject = [timings] {
    auto adaptor = std::make_shared<SMSEngineAdaptor>(std::make_shared<CSMSEngine>(timings));
    return [adaptor](const platform::ipc::CallContext&) { return adaptor; };
  };

  CServiceHostModule module(settings, {smsEngine});
  return CServiceHostModule::ProcessExitCode(module.WinMain(argc, argv));
}

}  // namespace engine
