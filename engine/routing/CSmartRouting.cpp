/*
 * Puts a filter and an error ladder in front of the routing statements, which m_data runs. Rows
 * are written and looked up under the same constant handset, so a reply arriving on one handset
 * finds a sender recorded through another.
 */
#include "engine/routing/CSmartRouting.h"

#include "engine/EngineTypes.h"
#include "foundation/errors/CatchLadders.h"

namespace {

// Every row is kept under handset 1, whichever handset sends or receives.
constexpr int32_t kRoutingHandset = 1;

}  // namespace

CSmartRouting::CSmartRouting(CDBConnectionDispensor* dispensor, CSmartRoutingData::Clock clock,
                             std::string table)
    : m_data(dispensor, std::move(clock), std::move(table)) {}

CSmartRouting::~CSmartRouting() = default;

void CSmartRouting::InsertRoutingInfo(const std::string& phoneNumber, int32_t /*handset*/,
                                      const CMessageEndpoint& source) {
  CallWithEventLogLadder("CSmartRouting::InsertRoutingInfo", [&] {
    if (source.GetType() == stEmailGateway && !source.GetId().empty()) {
      m_data.UpdateRoutingInfo(phoneNumber, kRoutingHandset, source);
    }
  });
}

bool CSmartRouting::GetSource(const std::string& phoneNumber, int32_t /*handset*/,
                              CMessageEndpoint& source) {
  // Stays false when the lookup throws, since the assignment inside the lambda is then not
  // reached.
  bool found = false;
  CallWithEventLogLadder("CSmartRouting::GetSource", [&] {
    found = m_data.LookupSource(phoneNumber, kRoutingHandset, source);
  });
  return found;
}
