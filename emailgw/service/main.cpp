// VelumoEmail: the e-mail gateway. Serves SMSEmail (ISMSEmail) on the bus as the service
// "Velumo Email Gateway" or as a local server; see CServiceHostModule.
#include <memory>

#include "emailgw/service/CEmailGWClient.h"
#include "emailgw/service/SMSEmailAdaptor.h"
#include "emailgw/service/SMSEmailContract.h"
#include "foundation/service/CServiceHostModule.h"

int main(int argc, char** argv) {
  ServiceHostSettings settings;
  settings.serviceName = "Velumo Email Gateway";
  settings.programName = "VelumoEmail";
  settings.appId = "{62C2B279-4CC1-4755-9E83-A2B9E642E7F7}";
  settings.typeLibId = "{784868F2-2B2F-41D6-8246-09C4999DF4B7}";
  settings.typeLibName = "VELUMOEMAILLib";
  settings.unitName = "velumo-email.service";
  settings.busName = emailgw::kEmailGatewayBusName;
  settings.logToStdoutOutsideServiceMode = true;

  ServiceHostClass smsEmail;
  smsEmail.registration.clsid = emailgw::kSMSEmailClsid;
  smsEmail.registration.progId = emailgw::kSMSEmailProgId;
  smsEmail.registration.versionIndependentProgId = emailgw::kSMSEmailVersionIndependentProgId;
  smsEmail.registration.description = emailgw::kSMSEmailDescription;
  smsEmail.registration.objectPath = emailgw::kSMSEmailObjectPath;
  smsEmail.registration.interfaceName = emailgw::kSMSEmailInterface;
  smsEmail.contractXml = std::string(emailgw::SMSEmailContractXml());
  // A singleton: built when the class objects are registered; its threads start with it.
  smsEmail.registerClassObject = [] {
    auto adaptor = std::make_shared<emailgw::SMSEmailAdaptor>(
        std::make_shared<CSMSEmail>(CEmailGWClient::Factory()));
    return [adaptor](const platform::ipc::CallContext&) { return adaptor; };
  };

  CServiceHostModule module(settings, {smsEmail});
  return CServiceHostModule::ProcessExitCode(module.WinMain(argc, argv));
}
