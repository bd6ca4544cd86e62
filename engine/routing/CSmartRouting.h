#pragma once
// The reply routing of a handset worker: remembers, per phone number, the e-mail gateway
// sender of the last message sent to it, and finds that sender again for a message received
// from the number in any of its forms ("07..." or "+44..."). Routing is per number: the
// handset numbers given here are not used (the rows are written and read as handset 1).
//
// Neither operation throws: a failure is reported to the event log under the operation's
// name; GetSource then answers false.
//
// Thread rules: the worker's thread only, on the worker's dispensor (not owned).

#include <cstdint>
#include <string>

#include "engine/routing/CSmartRoutingData.h"

class CSmartRouting {
 public:
  explicit CSmartRouting(CDBConnectionDispensor* dispensor, CSmartRoutingData::Clock clock = {},
                         std::string table = "SMSRouting");
  virtual ~CSmartRouting();

  // Records the source for the number when it is the e-mail gateway with an identifier;
  // any other source writes nothing.
  void InsertRoutingInfo(const std::string& phoneNumber, int32_t handset,
                         const CMessageEndpoint& source);
  // True and `source` filled when a row for the number was found.
  bool GetSource(const std::string& phoneNumber, int32_t handset, CMessageEndpoint& source);

 private:
  CSmartRoutingData m_data;
};
