/*
 * Runs the contact table's stores and lookups under one mutex and through one failure throttle,
 * each under its own function name, so the log tells a failed store from a failed lookup.
 */
#include "emailgw/contacts/CSMSContactsCache.h"

#include "foundation/util/StringUtils.h"

namespace {

constexpr int32_t stEmailGateway = 2;

}  // namespace

CSMSContactsCache::CSMSContactsCache(CDBConnectionDispensor* dispensor, std::string table)
    : m_data(dispensor, std::move(table)) {}

CSMSContactsCache::~CSMSContactsCache() = default;

void CSMSContactsCache::InsertContact(const std::string& phoneNumber,
                                      const CMessageEndpoint& endpoint) {
  // Checked before locking, so an ignored endpoint never waits for a running statement.
  if (endpoint.GetType() != stEmailGateway || TrimString(endpoint.GetId()).empty()) return;
  CMutexLock lock(m_mutex);
  // A store that is away (no data source) is said once, not for every number.
  m_failures.Run("CSMSContactsCache::InsertContact", nullptr,
                 [&] { m_data.StoreContact(phoneNumber, endpoint); });
}

bool CSMSContactsCache::FindContact(const std::string& phoneNumber, CMessageEndpoint& endpoint) {
  CMutexLock lock(m_mutex);
  // Stays false when the lookup throws.
  bool found = false;
  m_failures.Run("CSMSContactsCache::FindContact", nullptr,
                 [&] { found = m_data.LookupContact(phoneNumber, endpoint); });
  return found;
}
