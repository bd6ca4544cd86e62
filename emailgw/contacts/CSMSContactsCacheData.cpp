/*
 * Stores and finds contacts with SQL that is built around the table name and binds its values. A
 * store tries an UPDATE first and inserts only when no row was affected. A lookup tries the exact
 * number, then the last seven characters, and finally stamps the rows it matched. The statements
 * may be repeated up to kAttempts times, so each write carries a rule for its repetition.
 */
#include "emailgw/contacts/CSMSContactsCacheData.h"

#include "foundation/db/CPortableSQLDate.h"
#include "foundation/db/DBFields.h"
#include "foundation/db/SQLDialect.h"

namespace {

constexpr int kAttempts = 10;

// The last n characters of a UTF-8 text (the whole text when shorter).
std::string LastCharacters(const std::string& text, int n) {
  // Steps back over continuation bytes (10xxxxxx) to the character's first byte, so the cut never
  // splits a character: for n = 1, "aé" (61 C3 A9) gives C3 A9.
  size_t start = text.size();
  for (int count = 0; start > 0 && count < n; ++count) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  }
  return text.substr(start);
}

}  // namespace

CSMSContactsCacheData::CSMSContactsCacheData(CDBConnectionDispensor* dispensor, std::string table)
    : CDatabaseQueryExecuter(dispensor), m_table(std::move(table)), m_widths(m_table, {"Name"}) {}

void CSMSContactsCacheData::StoreContact(const std::string& phoneNumber,
                                         const CMessageEndpoint& endpoint) {
  const std::string now = CPortableSQLDate().ToString();
  const std::string name = m_widths.Fit(*this, "Name", endpoint.GetName());
  RecordsetPtr rs;
  int32_t affected = 0;
  // The parameters must follow the order of the question marks: Type, Id, Name if present,
  // LastUsed, PhoneNumber.
  platform::db::Params params{endpoint.GetType(), SQLTextValue(endpoint.GetId())};
  std::string sql = "UPDATE " + m_table + " SET Type=?,Id=?,";
  if (!name.empty()) {
    sql += "Name=?,";
    params.push_back(name);
  }
  sql += "LastUsed=? WHERE PhoneNumber=?";
  params.push_back(now);
  params.push_back(SQLTextValue(phoneNumber));
  // Repeating it is harmless, since it sets fixed values rather than changing the stored ones.
  ExecuteSQL(rs, sql, params, affected, kNoRecords, -1, kAttempts, RepeatRule::Repeatable());
  if (affected != 0) return;
  // An INSERT whose first attempt got through would meet its own row when repeated, so the rule
  // brings a count of the number's rows to check first.
  ExecuteSQL(rs,
             "INSERT INTO " + m_table + " (PhoneNumber,Type,Id,Name,LastUsed) VALUES (?,?,?,?,?)",
             {SQLTextValue(phoneNumber), endpoint.GetType(), SQLTextValue(endpoint.GetId()),
              SQLTextValue(name), now},
             affected, kNoRecords, -1, kAttempts,
             RepeatRule::CheckFirst("SELECT COUNT(*) FROM " + m_table + " WHERE PhoneNumber=?",
                                    {SQLTextValue(phoneNumber)}));
}

bool CSMSContactsCacheData::LookupContact(const std::string& phoneNumber,
                                          CMessageEndpoint& endpoint) {
  const platform::db::Dialect dialect = GetDispensor()->GetConnection()->GetDialect();
  const platform::db::Value number = SQLTextValue(phoneNumber);
  const std::string byLastSeven = SQLRight(dialect, "PhoneNumber", 7) + "=?";
  // "+447700900123" gives "0900123". A number shorter than seven characters stays whole, so it can
  // equal only a stored number just as short.
  const platform::db::Value lastSeven = LastCharacters(*number.ToText(), 7);
  RecordsetPtr rs;
  int32_t affected = 0;
  // where and key always describe the query that ran last, so the closing UPDATE stamps the same
  // rows that the lookup matched.
  std::string where = "PhoneNumber=?";
  platform::db::Value key = number;
  ExecuteSQL(rs, "SELECT * FROM " + m_table + " WHERE " + where, {key}, affected, kQuery, -1,
             kAttempts);
  if (!rs || rs->IsEOF()) {
    where = byLastSeven;
    key = lastSeven;
    ExecuteSQL(rs, "SELECT * FROM " + m_table + " WHERE " + where, {key}, affected, kQuery, -1,
               kAttempts);
  }
  if (!rs || rs->IsEOF()) return false;
  // With several matching rows, the endpoint comes from the first one returned.
  endpoint.SetType(GetFieldLongNullSafe(rs, "Type"));
  endpoint.SetId(GetFieldStringNullSafe(rs, "Id"));
  endpoint.SetName(GetFieldStringNullSafe(rs, "Name"));
  RecordsetPtr none;
  ExecuteSQL(none, "UPDATE " + m_table + " SET LastUsed=? WHERE " + where,
             {CPortableSQLDate().ToString(), key}, affected, kNoRecords, -1, kAttempts,
             RepeatRule::Repeatable());
  return true;
}
