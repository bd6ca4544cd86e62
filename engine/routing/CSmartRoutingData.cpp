/*
 * Stores the last sender per number by trying an UPDATE first and inserting only when no row was
 * there, and answers lookups from the same table. Writes match the number exactly while lookups
 * match its ending, so two numbers that end alike keep separate rows but can answer for each
 * other. The writes carry a repeat rule suited to what running them twice would do.
 */
#include "engine/routing/CSmartRoutingData.h"

#include "foundation/db/CPortableSQLDate.h"
#include "foundation/db/DBFields.h"
#include "foundation/db/SQLDialect.h"

namespace {

constexpr int kAttempts = 10;

}  // namespace

CSmartRoutingData::CSmartRoutingData(CDBConnectionDispensor* dispensor, Clock clock,
                                     std::string table)
    : CDatabaseQueryExecuter(dispensor), m_clock(std::move(clock)), m_table(std::move(table)) {}

CSmartRoutingData::~CSmartRoutingData() = default;

std::string CSmartRoutingData::Now() const {
  // Calling an empty std::function would throw, so without a clock the date's own default is used.
  return m_clock ? CPortableSQLDate(m_clock()).ToString() : CPortableSQLDate().ToString();
}

bool CSmartRoutingData::RowExists(const std::string& phoneNumber, int32_t handset) {
  RecordsetPtr rs;
  int32_t affected = 0;
  ExecuteSQL(rs, "SELECT COUNT(*) AS N FROM " + m_table + " WHERE PhoneNumber=? AND Handset=?",
             {SQLTextValue(phoneNumber), handset}, affected, kQuery, -1, kAttempts);
  // COUNT yields a row even when nothing matches, so the field is read without an end-of-rows
  // check.
  return GetFieldLong(rs, "N") > 0;
}

void CSmartRoutingData::UpdateRoutingInfo(const std::string& phoneNumber, int32_t handset,
                                          const CMessageEndpoint& source) {
  // Taken once, so the UPDATE and the INSERT that may follow it write the same LastUsed.
  const std::string now = Now();
  RecordsetPtr rs;
  int32_t affected = 0;
  // Setting fixed values on one row: running it twice equals running it once.
  ExecuteSQL(rs,
             "UPDATE " + m_table +
                 " SET SourceType=?,SourceId=?,SourceName=?,LastUsed=? "
                 "WHERE PhoneNumber=? AND Handset=?",
             {source.GetType(), SQLTextValue(source.GetId()), SQLTextValue(source.GetName()),
              SQLTextValue(now), SQLTextValue(phoneNumber), handset},
             affected, kNoRecords, -1, kAttempts, RepeatRule::Repeatable());
  if (affected > 0) return;
  // MariaDB and MySQL count only the rows an UPDATE changed unless the data source asks for
  // found rows; a row that already held these values must not be inserted a second time.
  if (GetDispensor()->GetConnection()->GetDialect() == platform::db::Dialect::MySQL &&
      RowExists(phoneNumber, handset)) {
    return;
  }
  // Unlike the UPDATE, this does not bear being run twice: if an attempt stored the row before
  // failing, a repeat would insert it again. The rule therefore carries a count of this number and
  // handset.
  ExecuteSQL(rs,
             "INSERT INTO " + m_table +
                 " (PhoneNumber,Handset,SourceType,SourceId,SourceName,LastUsed) "
                 "VALUES (?,?,?,?,?,?)",
             {SQLTextValue(phoneNumber), handset, source.GetType(), SQLTextValue(source.GetId()),
              SQLTextValue(source.GetName()), SQLTextValue(now)},
             affected, kNoRecords, -1, kAttempts,
             RepeatRule::CheckFirst(
                 "SELECT COUNT(*) FROM " + m_table + " WHERE PhoneNumber=? AND Handset=?",
                 {SQLTextValue(phoneNumber), handset}));
}

bool CSmartRoutingData::LookupSource(const std::string& phoneNumber, int32_t handset,
                                     CMessageEndpoint& source) {
  const platform::db::Dialect dialect = GetDispensor()->GetConnection()->GetDialect();
  // Both sides are cut to seven characters: "07700900123" and "+447700900123" each become
  // "0900123" and so compare equal.
  const std::string match = " WHERE " + SQLRight(dialect, "PhoneNumber", 7) + "=" +
                            SQLRight(dialect, "?", 7) + " AND Handset=?";
  const platform::db::Params params{SQLTextValue(phoneNumber), handset};
  RecordsetPtr rs;
  int32_t affected = 0;
  ExecuteSQL(rs, "SELECT SourceType,SourceId,SourceName FROM " + m_table + match, params, affected,
             kQuery, -1, kAttempts);
  if (!rs || rs->IsEOF()) return false;
  // Read into a local before rs is handed to the UPDATE below. The caller's object is assigned
  // only after that statement, so a throw leaves it as it was.
  CMessageEndpoint found(GetFieldLongNullSafe(rs, "SourceType"),
                         GetFieldStringNullSafe(rs, "SourceId"),
                         GetFieldStringNullSafe(rs, "SourceName"));
  platform::db::Params stamp{SQLTextValue(Now())};
  // The LastUsed placeholder stands before the WHERE clause, so its value must come ahead of the
  // number and handset.
  stamp.insert(stamp.end(), params.begin(), params.end());
  ExecuteSQL(rs, "UPDATE " + m_table + " SET LastUsed=?" + match, stamp, affected, kNoRecords, -1,
             kAttempts, RepeatRule::Repeatable());
  source = found;
  return true;
}
