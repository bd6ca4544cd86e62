#include "engine/ServerHost.h"

#include <memory>
#include <string>

#include "engine/CSMSEngine.h"
#include "engine/SMSEngineAdaptor.h"
#include "engine/client/SMSEngineContract.h"
#include "engine/queue/KeptOutcomes.h"
#include "engine/queue/ServerIdentity.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/service/CServiceHostModule.h"

namespace engine {
namespace {

// Work that ending the server would lose or cut off: jobs and received messages in the
// mailboxes, or a running engine whose enabled handsets poll their devices.
bool EngineHasWork(CSMSEngine& engine) {
  CHandsets& handsets = engine.GetHandsets();
  if (handsets.GetOutgoingMailboxCount() > 0 || handsets.GetIncomingMailboxCount() > 0) return true;
  EnumEngineStatus status = esStopped;
  if (FAILED(engine.GetStatus(&status)) || status == esStopped || status == esStopping ||
      status == esUninitialised)
    return false;
  return handsets.ReadConfiguration([&](CSystemConfiguration& configuration) {
    for (int32_t n = 1; n <= handsets.GetHandsetCount(); ++n)
      if (configuration.GetTransportConfiguration(n).IsEnabled()) return true;
    return false;
  });
}

}  // namespace

ServiceHostSettings VelumoServerHostSettings() {
  ServiceHostSettings settings;
  settings.serviceName = "VelumoServer";
  settings.programName = "VelumoServer";
  settings.appId = "{1BAE1CC5-D42B-4320-B2FF-07D87DBF74D5}";
  settings.typeLibId = "{1D356AB2-FCCC-4F0C-892D-3C9AEA44C67A}";
  settings.typeLibName = "VELUMOSERVERLib";
  settings.unitName = "velumo-server.service";
  settings.busName = kServerBusName;
  return settings;
}

int RunVelumoServer(int argc, char** argv, const ServerOptions& options) {
  ServiceHostSettings settings = VelumoServerHostSettings();
  if (options.idleCheckMs != 0) settings.idleCheckMs = options.idleCheckMs;
  settings.holdRelease = options.holdRelease;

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
  auto engineRef = std::make_shared<std::weak_ptr<CSMSEngine>>();
  smsEngine.registerClassObject = [timings, engineRef] {
    // Before the engine's workers start: the outcomes an earlier run kept are read here.
    KeptOutcomes::OpenForProcess(KeptOutcomes::DefaultPath());
    ServerIdentity::OpenForProcess(ServerIdentity::DefaultPath());
    auto engine = std::make_shared<CSMSEngine>(timings);
    *engineRef = engine;
    auto adaptor = std::make_shared<SMSEngineAdaptor>(engine);
    return [adaptor](const platform::ipc::CallContext&) { return adaptor; };
  };
  smsEngine.hasWork = [engineRef] {
    std::shared_ptr<CSMSEngine> engine = engineRef->lock();
    return engine && EngineHasWork(*engine);
  };

  // A stop drains the workers while the bus name is still the server's: posts get the engine's
  // refusal, status calls its state, and the bus starts no second server meanwhile.
  smsEngine.beginStop = [engineRef] {
    if (std::shared_ptr<CSMSEngine> engine = engineRef->lock()) engine->BeginShutdown();
  };
  smsEngine.isStopping = [engineRef] {
    std::shared_ptr<CSMSEngine> engine = engineRef->lock();
    return engine && engine->ShutdownInProgress();
  };

  CServiceHostModule module(settings, {smsEngine});
  return CServiceHostModule::ProcessExitCode(module.WinMain(argc, argv));
}

}  // namespace engine
