/*
 * Builds, fills and reads back the queue tables of a test database. Both ways of creating the
 * tables begin with DropQueueTables, so no rows from an earlier test remain. The reading functions
 * go through Select and turn each row into a plain struct, in Id order. NotificationTaker is the
 * part with state: it remembers in m_floor where to look for the lowest Id, and each successful
 * call removes one notification.
 */
#include "engine/queue/testing/QueueTables.h"

#include <stdexcept>

#include "engine/queue/IdReservation.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "foundation/db/DatabaseSchema.h"
#include "platform/com/ComError.h"

namespace engine::queue::testing {

namespace {

void OpenOrThrow(const platform::db::testing::Credentials& peer,
                 platform::db::Connection& connection) {
  if (FAILED(connection.Open(peer.dsn, peer.user, peer.password))) {
    throw std::runtime_error("cannot open " + peer.dsn + ": " + connection.LastError().description);
  }
}

}  // namespace

// Opens a connection for this one statement, so work that needs a single session cannot be split
// over several calls.
void Execute(const platform::db::testing::Credentials& peer, const std::string& sql,
             const platform::db::Params& params) {
  platform::db::Connection connection;
  OpenOrThrow(peer, connection);
  platform::db::testing::MustExecute(connection, sql, params);
}

namespace {

// IF EXISTS lets this run on an empty database and on either table layout. The Ids reserved by
// this process are forgotten along with the tables, as they mean nothing in the new ones.
void DropQueueTables(const platform::db::testing::Credentials& peer) {
  for (const char* table : {"SMSOutgoing", "SMSIncoming", "SMSNotifications", "SMSQueueOwners",
                            "SMSOutgoingClaims", "SMSQueueIds"}) {
    Execute(peer, std::string("DROP TABLE IF EXISTS ") + table);
  }
  IdReservation::ForgetForTests();  // reserved in the tables dropped
}

}  // namespace

// Creates only the three tables that applications use. SMSQueueOwners, SMSOutgoingClaims and
// SMSQueueIds stay dropped, so a test can begin from a database that lacks them.
void CreateApplicationLayoutTables(const platform::db::testing::Credentials& peer) {
  DropQueueTables(peer);
  // Long text: varchar(8000) on all three databases.
  Execute(peer,
          "CREATE TABLE SMSOutgoing (Id int NOT NULL, Type int NOT NULL, PhoneNumber varchar(50) "
          "NULL, Data varchar(8000) NULL, Handset int NULL, Status int NOT NULL, RetryCount int "
          "NULL, MessageRef int NULL, SourceType int NULL, SourceId varchar(250) NULL, "
          "SourceName varchar(250) NULL, CONSTRAINT PK_SMSQueue PRIMARY KEY (Id))");
  Execute(peer,
          "CREATE TABLE SMSIncoming (Id int NOT NULL, Type int NOT NULL, PhoneNumber varchar(50) "
          "NULL, Data varchar(8000) NULL, Handset int NULL, TmStamp varchar(20) NULL, DestType "
          "int NULL, DestId varchar(250) NULL, DestName varchar(250) NULL, CONSTRAINT "
          "PK_SMSIncoming PRIMARY KEY (Id))");
  Execute(peer,
          "CREATE TABLE SMSNotifications (Id int NOT NULL, OriginalId int NULL, Type int NULL, "
          "PhoneNumber varchar(50) NULL, MsgType int NULL, Data varchar(8000) NULL, Handset int "
          "NULL, ErrorCode int NULL, TmStamp varchar(20) NULL, JobStatus int NULL, SourceType int "
          "NULL, SourceId varchar(250) NULL, SourceName varchar(250) NULL, CONSTRAINT "
          "PK_SMSNotifications PRIMARY KEY (Id))");
}

// Uses ApplySchema instead of table definitions of its own, so tests run on the schema that
// function applies and need no change here when it changes.
void RecreateQueueTables(const platform::db::testing::Credentials& peer) {
  DropQueueTables(peer);
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  ApplySchema(dispensor);
}

void InsertJobs(const platform::db::testing::Credentials& peer, int32_t first, int32_t count,
                int32_t handset) {
  platform::db::Connection connection;
  OpenOrThrow(peer, connection);
  constexpr int64_t kBatch = 250;
  // Counted wide: the Ids may run up to the largest there is.
  const int64_t end = int64_t{first} + count;
  // One INSERT per batch: 600 jobs from Id 1 go in as 250, 250 and 100 rows, starting at 1, 251
  // and 501. A full batch binds 1000 parameters, four for each row.
  for (int64_t start = first; start < end; start += kBatch) {
    std::string sql =
        "INSERT INTO SMSOutgoing (Id, Type, PhoneNumber, Data, Handset, Status) VALUES ";
    platform::db::Params params;
    for (int64_t id = start; id < start + kBatch && id < end; ++id) {
      sql += id == start ? "(?, 1, ?, ?, ?, 0)" : ", (?, 1, ?, ?, ?, 0)";
      // Fits in 32 bits as long as the last Id does; only `end` may lie one past the largest.
      params.emplace_back(static_cast<int32_t>(id));
      // Gives each job a number of its own, from which a test can tell the job: Id 7 becomes
      // "+447700910007".
      params.emplace_back("+4477009" + std::to_string(10000 + id));
      params.emplace_back("job " + std::to_string(id));
      params.emplace_back(handset);
    }
    platform::db::testing::MustExecute(connection, sql, params);
  }
}

// The dispensor is the caller's while the executer is local, so the caller keeps the dispensor
// alive for as long as it walks the rows.
RecordsetPtr Select(const platform::db::testing::Credentials& peer,
                    CDBConnectionDispensor& dispensor, const std::string& sql,
                    const platform::db::Params& params) {
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  CDatabaseQueryExecuter executer(&dispensor);
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, sql, params, affected, CDatabaseQueryExecuter::kQuery, -1, 3);
  return rows;
}

std::vector<OutgoingRow> ReadOutgoing(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  RecordsetPtr rows =
      Select(peer, dispensor,
             "SELECT Id, Status, Handset, RetryCount, MessageRef FROM SMSOutgoing ORDER BY Id");
  std::vector<OutgoingRow> result;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    // Handset, RetryCount and MessageRef may be NULL in the table, hence the null-safe reads; Id
    // and Status are declared NOT NULL.
    result.push_back({GetFieldLong(rows, "Id"), GetFieldLong(rows, "Status"),
                      GetFieldLongNullSafe(rows, "Handset"),
                      GetFieldLongNullSafe(rows, "RetryCount"),
                      GetFieldLongNullSafe(rows, "MessageRef")});
  }
  return result;
}

// Answers -1 for any failure, which a caller can tell from a true count of 0. `table` and `where`
// go into the SQL as they are, so they must be valid SQL text.
int32_t CountRows(const platform::db::testing::Credentials& peer, const std::string& table,
                  const std::string& where) {
  try {
    CDBConnectionDispensor dispensor;
    RecordsetPtr rows = Select(
        peer, dispensor,
        "SELECT COUNT(*) AS N FROM " + table + (where.empty() ? std::string() : " WHERE " + where));
    return GetFieldLong(rows, "N");
  } catch (...) {
    return -1;
  }
}

// Gives text for every outcome, so it can be used in a test's failure message without hiding the
// first failure: an error while reading is added after the rows already described.
std::string DescribeRows(const platform::db::testing::Credentials& peer, const std::string& sql) {
  std::string text;
  try {
    CDBConnectionDispensor dispensor;
    RecordsetPtr rows = Select(peer, dispensor, sql);
    for (; rows && !rows->IsEOF(); rows->MoveNext()) {
      std::string line;
      for (const std::string& name : rows->FieldNames()) {
        const platform::db::Value* value = rows->Field(name);
        // A row reads like "Id=7 Status=0 Handset=NULL"; a value that has no text form shows as
        // "?".
        line += (line.empty() ? "" : " ") + name + "=" +
                (value && !value->IsNull() ? value->ToText().value_or("?") : "NULL");
      }
      text += line + "\n";
    }
  } catch (const platform::com::ComError& e) {
    text += "(not read: " + e.Description() + ")\n";
  } catch (const std::exception& e) {
    text += std::string("(not read: ") + e.what() + ")\n";
  } catch (...) {
    text += "(not read)\n";
  }
  return text.empty() ? "(no rows)\n" : text;
}

std::vector<IncomingRow> ReadIncoming(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  RecordsetPtr rows = Select(peer, dispensor, "SELECT * FROM SMSIncoming ORDER BY Id");
  std::vector<IncomingRow> result;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    // Filled by position, so the order here must stay that of the fields in IncomingRow.
    result.push_back(
        {GetFieldLong(rows, "Id"), GetFieldLong(rows, "Type"),
         GetFieldStringNullSafe(rows, "PhoneNumber"), GetFieldStringNullSafe(rows, "Data"),
         GetFieldLongNullSafe(rows, "Handset"), GetFieldStringNullSafe(rows, "TmStamp"),
         GetFieldLongNullSafe(rows, "DestType"), GetFieldStringNullSafe(rows, "DestId"),
         GetFieldStringNullSafe(rows, "DestName")});
  }
  return result;
}

namespace {

// Also filled by position, in the order of NotificationRow's fields: Id comes tenth, not first,
// and a swap of two neighbours of the same type would still compile.
NotificationRow ReadNotification(RecordsetPtr& rows) {
  return {GetFieldLongNullSafe(rows, "OriginalId"),    GetFieldLongNullSafe(rows, "Type"),
          GetFieldStringNullSafe(rows, "PhoneNumber"), GetFieldLongNullSafe(rows, "Handset"),
          GetFieldLongNullSafe(rows, "ErrorCode"),     GetFieldStringNullSafe(rows, "TmStamp"),
          GetFieldLongNullSafe(rows, "JobStatus"),     GetFieldLongNullSafe(rows, "SourceType"),
          GetFieldStringNullSafe(rows, "SourceId"),    GetFieldLongNullSafe(rows, "Id"),
          GetFieldLongNullSafe(rows, "MsgType"),       GetFieldStringNullSafe(rows, "Data"),
          GetFieldStringNullSafe(rows, "SourceName")};
}

}  // namespace

std::vector<NotificationRow> ReadNotifications(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  RecordsetPtr rows = Select(peer, dispensor, "SELECT * FROM SMSNotifications ORDER BY Id");
  std::vector<NotificationRow> result;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) result.push_back(ReadNotification(rows));
  return result;
}

// Finds the row with the lowest Id, copies it, then deletes it by that Id. Answers the job's
// OriginalId, or 0 when there was no row or the delete did not remove exactly one.
int32_t NotificationTaker::TakeOldest(NotificationRow* taken) {
  int32_t from = 0;
  // The search begins at a lower bound supplied by m_floor, and `from` receives what Found needs
  // below to judge the Id that turned up.
  RecordsetPtr rows = m_floor.Read("", from, [this](int32_t lowest) {
    return Run(
        "SELECT * FROM SMSNotifications WHERE Id=(SELECT MIN(Id) FROM SMSNotifications "
        "WHERE Id>=?)",
        {lowest}, kQuery);
  });
  if (!rows || rows->IsEOF()) return 0;
  const int32_t id = GetFieldLong(rows, "Id");
  const NotificationRow row = ReadNotification(rows);
  // Lets go of the result before the next statement runs on the same session; the values needed
  // are already in `id` and `row`.
  rows.reset();
  m_floor.Found("", from, id);
  Run("DELETE FROM SMSNotifications WHERE Id=?", {id}, kNoRecords);
  // Another application may delete the row between the SELECT and the DELETE. Then 0 rows are
  // affected and the copy is dropped, so two takers never both count one notification.
  if (m_lastAffected != 1) return 0;
  if (taken) *taken = row;
  return row.originalId;
}

}  // namespace engine::queue::testing
