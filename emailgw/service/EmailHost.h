#pragma once
// VelumoEmail's entry: the service host module serving the one SMSEmail object, with the
// gateway's and the client object's timings (the program uses the defaults; the test program
// shorter ones).

#include "client/CVelumoClientCore.h"
#include "emailgw/service/CSMSEmail.h"
#include "foundation/service/CServiceHostModule.h"

namespace emailgw {

// The service's names (AppID, type library, unit, bus name) and its listener's port 25.
ServiceHostSettings VelumoEmailHostSettings();

int RunVelumoEmail(int argc, char** argv, const GatewayTimings& timings,
                   const ClientTimings& clientTimings);

}  // namespace emailgw
