#pragma once
// The statements of the reply routing on table SMSRouting: one row per phone number (and
// handset, always 1) holding the source of the last gateway message sent to that number.
//
// Every value is bound. A number is found by its last seven characters, so that the national,
// international and "+" forms of one number meet.
//
// Thread rules: those of CDatabaseQueryExecuter (one thread at a time on its dispensor).
// Failures leave as CDatabase_com_error.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/mailbox/CMessageEndpoint.h"

class CSmartRoutingData : public CDatabaseQueryExecuter {
 public:
  // The current time for LastUsed; tests fix it.
  using Clock = std::function<std::time_t()>;

  // `table` names the routing table (tests give each run its own).
  explicit CSmartRoutingData(CDBConnectionDispensor* dispensor, Clock clock = {},
                             std::string table = "SMSRouting");
  virtual ~CSmartRoutingData();

  // Overwrites the row of exactly this number and handset, or inserts it when there is none.
  void UpdateRoutingInfo(const std::string& phoneNumber, int32_t handset,
                         const CMessageEndpoint& source);
  // Fills `source` from the first row whose number ends like `phoneNumber` (last seven
  // characters) and stamps every such row as used; false, `source` untouched, when none.
  bool LookupSource(const std::string& phoneNumber, int32_t handset, CMessageEndpoint& source);

 private:
  std::string Now() const;
  // Whether the row of this number and handset exists.
  bool RowExists(const std::string& phoneNumber, int32_t handset);

  Clock m_clock;
  const std::string m_table;
};
