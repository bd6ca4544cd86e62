#pragma once
// The table work of the contacts cache on the queue database (table SMSContacts: PhoneNumber
// key, Type, Id, Name, LastUsed as YYYYMMDDhhmmss local time). Values are bound, never spliced.
// A lookup prefers the row of exactly that number, then any row whose last 7 characters equal
// the number's (the same number written with and without a prefix); the rows it matched get a
// new LastUsed. Failures throw CDatabase_com_error. One thread at a time, like the dispensor.

#include <string>

#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/db/ColumnWidths.h"
#include "foundation/mailbox/CMessageEndpoint.h"

class CSMSContactsCacheData : public CDatabaseQueryExecuter {
 public:
  // table: the contacts table's name (our own constant; tests give one of their own).
  explicit CSMSContactsCacheData(CDBConnectionDispensor* dispensor,
                                 std::string table = "SMSContacts");

  // Updates the number's row (an empty name keeps the stored one), or inserts it (an empty
  // name is stored as one blank). A name longer than its column holds is stored cut to it
  // (ColumnWidths).
  void StoreContact(const std::string& phoneNumber, const CMessageEndpoint& endpoint);
  // True and the endpoint filled (NULL type 0, NULL texts empty) when a row matches.
  bool LookupContact(const std::string& phoneNumber, CMessageEndpoint& endpoint);

 private:
  std::string m_table;
  ColumnWidths m_widths;
};
