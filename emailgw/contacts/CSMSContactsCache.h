#pragma once
// The gateway's memory of who an SMS to a number was sent for, kept in the contacts table of
// the queue database (CSMSContactsCacheData); nothing is held in memory. Database failures are
// written to the event log and never passed on: a contact that cannot be stored is not
// remembered, one that cannot be read counts as not found. A lasting failure (no data source)
// is written once while it lasts, and its end once (LastingFailureThrottle).
// Thread rules: both operations hold the cache's lock while their statements run, so the
// cache's one connection is never used by two threads at once.

#include <string>

#include "emailgw/contacts/CSMSContactsCacheData.h"
#include "foundation/errors/LastingFailureThrottle.h"
#include "foundation/sync/CMutex.h"

class CSMSContactsCache {
 public:
  explicit CSMSContactsCache(CDBConnectionDispensor* dispensor, std::string table = "SMSContacts");
  virtual ~CSMSContactsCache();

  // Stores only an endpoint of type 2 (e-mail gateway) whose id is not blank.
  void InsertContact(const std::string& phoneNumber, const CMessageEndpoint& endpoint);
  bool FindContact(const std::string& phoneNumber, CMessageEndpoint& endpoint);

 private:
  CMutex m_mutex;
  CSMSContactsCacheData m_data;
  LastingFailureThrottle m_failures;  // under m_mutex
};
