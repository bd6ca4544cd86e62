// A stand-in for the e-mail gateway on the private bus, for tests of its clients: while alive it
// owns the gateway's bus name and serves, at its object path and contract, objects that `make`
// returns (one per client).
#pragma once

#include <utility>

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/service/SMSEmailContract.h"
#include "tools/testbus/ServedStandIn.h"

namespace emailgw::testing {

class GatewayStandIn : public tools::testbus::ServedStandIn {
 public:
  explicit GatewayStandIn(Make make)
      : ServedStandIn(kEmailGatewayBusName, kSMSEmailObjectPath, kSMSEmailContractXml,
                      kSMSEmailInterface, std::move(make)) {}
};

}  // namespace emailgw::testing
