#pragma once
// VelumoCoreServices' names as a service: AppID, type library, unit and bus name.

#include "foundation/service/CServiceHostModule.h"

namespace broker {

ServiceHostSettings CoreServicesHostSettings();

}  // namespace broker
