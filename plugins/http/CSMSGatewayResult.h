#pragma once
// One recipient line of a gateway reply.

#include <string>

struct CSMSGatewayResult {
  std::string PhoneNumber;
  std::string MessageId;  // empty when there is none
  int Status = 0;         // plugins::http::GatewayStatus
};
