#include "engine/queue/IdReservation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/errors/LastingCondition.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr const char* kFunction = "IdReservation";

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_clockMovedBy{0};  // seconds, MoveClockForTests
std::atomic<Clock::rep> g_clockHeldAt{0};  // HoldClockForTests; 0: not held
Clock::time_point Now() {
  const Clock::rep held = g_clockHeldAt;
  const Clock::time_point now = held != 0 ? Clock::time_point(Clock::duration(held)) : Clock::now();
  return now + std::chrono::seconds(g_clockMovedBy);
}

// How long a process chooses a table's Ids by MAX(Id)+1 after the database refused to reserve
// them, before it asks again.
constexpr auto kUnreservedFor = std::chrono::minutes(1);

// The reservation of `count` Ids (the parameters: the table's name, count, count, and on SQLite
// count twice more): LastId raised to the larger of itself and MAX(Id) of the table, plus count,
// the row made on first use; answers LastId. Where that would pass the largest value of the Id
// column, nothing is reserved: PostgreSQL's integer arithmetic fails with SQLSTATE 22003, as
// MariaDB does when it may not store the value (strict for this statement: otherwise it would
// store the largest value in place of the sum, and hand out Ids reserved before); SQLite's
// integers have 64 bits, so its statement leaves the row as it is and answers no row. Empty for
// a database of unknown kind.
std::string ReserveStatement(platform::db::Dialect dialect, const std::string& table) {
  static_assert(IdReservation::kLargestId == 2147483647);
  switch (dialect) {
    case platform::db::Dialect::PostgreSQL:
      return "INSERT INTO SMSQueueIds (TableName, LastId) SELECT CAST(? AS varchar(40)), "
             "COALESCE(MAX(Id), 0)+CAST(? AS INTEGER) FROM " +
             table +
             " ON CONFLICT (TableName) DO UPDATE SET LastId=GREATEST(SMSQueueIds.LastId+CAST(? AS "
             "INTEGER), EXCLUDED.LastId) RETURNING LastId";
    case platform::db::Dialect::MySQL:
      return "SET STATEMENT sql_mode='STRICT_ALL_TABLES' FOR INSERT INTO SMSQueueIds (TableName, "
             "LastId) SELECT ?, COALESCE(MAX(Id), 0)+? FROM " +
             table +
             " ON DUPLICATE KEY UPDATE LastId=GREATEST(LastId+?, VALUES(LastId)) RETURNING LastId";
    case platform::db::Dialect::SQLite:
      // Begun with WITH, so that the driver hands back the rows of RETURNING (it does only for
      // statements it takes for queries); WHERE, so that ON CONFLICT is not read as a join's.
      return "WITH highest AS (SELECT COALESCE(MAX(Id), 0) AS Id FROM " + table +
             ") INSERT INTO SMSQueueIds (TableName, LastId) SELECT ?, Id+? FROM highest WHERE "
             "Id+?<=2147483647 ON CONFLICT (TableName) DO UPDATE SET "
             "LastId=MAX(SMSQueueIds.LastId+?, "
             "excluded.LastId) WHERE SMSQueueIds.LastId+?<=2147483647 RETURNING LastId";
    case platform::db::Dialect::Unknown:
      break;
  }
  return {};
}

// The Ids a process holds for a table of one database: ranges of reserved Ids not yet given,
// lowest first.
struct Book {
  std::map<int32_t, int32_t> ranges;  // first -> last
  Clock::time_point reservedAt{};
  int32_t size = 1;  // of the next reservation
  // The last reservation reached the column's last Ids (IdReservation::kLastIds).
  bool nearEnd = false;
  std::optional<int32_t> Take() {
    if (ranges.empty()) return std::nullopt;
    const auto lowest = ranges.begin();
    const int32_t id = lowest->first;
    if (lowest->second > id) ranges.emplace(id + 1, lowest->second);
    ranges.erase(lowest);
    return id;
  }
  void Add(int32_t first, int32_t last) { ranges.emplace(first, last); }
  int32_t Left() const {
    int32_t left = 0;
    for (const auto& [first, last] : ranges) left += last - first + 1;
    return left;
  }
};
struct Books {
  std::mutex lock;
  std::map<std::string, Book> books;  // by "<dsn>\n<user>\n<table>"
};
Books& Blocks() {
  static Books blocks;
  return blocks;
}

// The tables of a database whose Ids are chosen by MAX(Id)+1 for now, and the reasons already
// said for each.
struct Unreserved {
  std::mutex lock;
  std::map<std::string, Clock::time_point> until;
  std::set<std::string> reported;
};
Unreserved& UnreservedTables() {
  static Unreserved tables;
  return tables;
}

// By the key of a table of one database ("<dsn>\n<user>\n<table>").
bool IsUnreserved(const std::string& key) {
  Unreserved& book = UnreservedTables();
  std::lock_guard<std::mutex> hold(book.lock);
  const auto found = book.until.find(key);
  return found != book.until.end() && Now() < found->second;
}

void MarkUnreserved(const std::string& key, const std::string& table, const std::string& why) {
  Unreserved& book = UnreservedTables();
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.until[key] = Now() + kUnreservedFor;
    if (!book.reported.insert(key + '\n' + why).second) return;
  }
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      "New rows of " + table + " get their Id as MAX(Id)+1, not reserved in the table " +
          "SMSQueueIds: " + why +
          ". An Id of a row that an application took and deleted may then be given to a new row "
          "while another application still holds it (it may take or delete the new row in its "
          "place). An administrator creates SMSQueueIds with \"CREATE TABLE SMSQueueIds "
          "(TableName varchar(40) NOT NULL, LastId int NOT NULL, CONSTRAINT PK_SMSQueueIds "
          "PRIMARY KEY (TableName))\" and gives the logins of the servers and of the "
          "applications SELECT, INSERT and UPDATE on it.");
}

// Per table of one database ("<dsn>\n<user>\n<table>"), the lack of Ids said once.
LastingCondition& LackOfIds(const std::string& key) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<LastingCondition>> conditions;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<LastingCondition>& condition = conditions[key];
  if (!condition) condition = std::make_unique<LastingCondition>();
  return *condition;
}

// Whether `sql` runs on the connection.
bool Runs(CDatabaseQueryExecuter& executer, const std::string& sql) {
  try {
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQLOnce(rows, sql, {}, affected, CDatabaseQueryExecuter::kQuery, -1, {});
    return true;
  } catch (const CDatabase_com_error&) {
    return false;
  }
}

}  // namespace

IdReservation::IdReservation(std::string table, int32_t maxBlock)
    : m_table(std::move(table)), m_maxBlock(std::max(maxBlock, 1)) {}

void IdReservation::MoveClockForTests(std::chrono::seconds by) { g_clockMovedBy += by.count(); }

void IdReservation::HoldClockForTests(bool hold) {
  g_clockHeldAt = hold ? Clock::now().time_since_epoch().count() : 0;
}

void IdReservation::ForgetForTests() {
  std::lock_guard<std::mutex> hold(Blocks().lock);
  Blocks().books.clear();
}

std::optional<int32_t> IdReservation::Next(CDatabaseQueryExecuter& executer) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  dispensor.GetConnection();  // opened: its data source names the book
  m_book = dispensor.OpenedOn() + '\n' + m_table;
  int32_t count = 1;
  {
    std::lock_guard<std::mutex> hold(Blocks().lock);
    Book& book = Blocks().books[m_book];
    const bool lapsed = Now() - book.reservedAt >= kLife;
    if (lapsed && book.Left() > book.size / 2) book.size = std::max(book.size / 2, 1);
    // Among the last Ids a lapsed block is kept: dropped, its Ids would never be given.
    if (lapsed && !book.nearEnd) book.ranges.clear();
    if (const std::optional<int32_t> id = book.Take()) return id;
    // Used up within its life: twice as many.
    if (!lapsed) book.size *= 2;
    book.size = std::min(book.size, m_maxBlock);
    // Among the last Ids one at a time, so that no process holds any that another needs.
    if (book.nearEnd) book.size = 1;
    count = book.size;
  }
  bool noRoom = false;
  std::optional<int32_t> last = Reserve(executer, count, noRoom);
  if (noRoom && count > 1) {
    // Fewer Ids left than a block: one at a time, so that every one of them is given.
    {
      std::lock_guard<std::mutex> hold(Blocks().lock);
      Blocks().books[m_book].size = 1;
    }
    count = 1;
    last = Reserve(executer, count, noRoom);
  }
  if (noRoom) Exhausted(executer, m_table, true);
  if (!last) return std::nullopt;
  IdGiven(executer, m_table);
  std::lock_guard<std::mutex> hold(Blocks().lock);
  Book& book = Blocks().books[m_book];
  book.Add(*last - count + 1, *last);
  book.reservedAt = Now();
  book.nearEnd = *last > kLargestId - kLastIds;
  return book.Take();
}

void IdReservation::DropBlock() {
  std::lock_guard<std::mutex> hold(Blocks().lock);
  Blocks().books[m_book].ranges.clear();
}

void IdReservation::ReadCommitted(CDatabaseQueryExecuter& executer) {
  if (m_sessionOpening == executer.GetDispensor()->Openings()) return;
  RecordsetPtr ignored;
  int32_t affected = 0;
  executer.ExecuteSQLOnce(ignored, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", {},
                          affected, CDatabaseQueryExecuter::kNoRecords, -1,
                          CDatabaseQueryExecuter::RepeatRule::Repeatable());
  m_sessionOpening = executer.GetDispensor()->Openings();
}

std::optional<int32_t> IdReservation::Reserve(CDatabaseQueryExecuter& executer, int32_t count,
                                              bool& noRoom) {
  noRoom = false;
  if (IsUnreserved(m_book)) return std::nullopt;
  platform::db::Connection& connection = *executer.GetDispensor()->GetConnection();
  const platform::db::Dialect dialect = connection.GetDialect();
  const std::string sql = ReserveStatement(dialect, m_table);
  if (sql.empty()) {
    MarkUnreserved(m_book, m_table,
                   "the kind of the queue database (\"" + connection.DbmsName() +
                       "\") is not one the servers know");
    return std::nullopt;
  }
  if (dialect == platform::db::Dialect::MySQL) ReadCommitted(executer);
  platform::db::Params params{m_table, count, count};
  if (dialect == platform::db::Dialect::SQLite) params.insert(params.end(), {count, count});
  RecordsetPtr rows;
  int32_t affected = 0;
  try {
    // Run again after a lost reply, it only reserves another block: the first one is never used.
    executer.ExecuteSQLOnce(rows, sql, params, affected, CDatabaseQueryExecuter::kQuery, -1,
                            CDatabaseQueryExecuter::RepeatRule::Repeatable());
  } catch (const CDatabase_com_error& e) {
    if (e.OutcomeUnknown()) throw;
    const std::string& state = e.SqlState();
    // The block would pass the largest Id (see ReserveStatement).
    if (state == "22003") {
      noRoom = true;
      return std::nullopt;
    }
    // Refused: the database's answer about SMSQueueIds (missing, no right on it) when the table
    // itself can be read; anything else is the connection's or passing (a deadlock, a time-out).
    const bool missing = !Runs(executer, "SELECT COUNT(*) AS N FROM SMSQueueIds WHERE 1=0");
    if (!Runs(executer, "SELECT COUNT(*) AS N FROM " + m_table + " WHERE 1=0")) throw;
    if (!missing && !state.starts_with("42")) throw;
    MarkUnreserved(
        m_book, m_table,
        missing ? std::string("the table is missing or cannot be read")
                : "the database refuses the reservation (" + TrimRight(e.Description()) + ")");
    return std::nullopt;
  }
  // No row: SQLite's statement left the row as it was (see ReserveStatement).
  if (!rows || rows->IsEOF()) {
    noRoom = true;
    return std::nullopt;
  }
  return GetFieldLong(rows, "LastId");
}

void IdReservation::Exhausted(CDatabaseQueryExecuter& executer, const std::string& table,
                              bool reserved) {
  const std::string key = executer.GetDispensor()->OpenedOn() + '\n' + table;
  const std::string largest = std::to_string(kLargestId);
  const std::string description =
      "No Id is left for a new row of " + table + ": " +
      (reserved ? "the Ids reserved for it in SMSQueueIds have reached " + largest
                : "its largest Id is " + largest) +
      ", the largest value of its Id column";
  if (LackOfIds(key).Begins()) {
    const std::string where = "TableName='" + table + "'";
    WriteToEventLogMessage(
        EVENTLOG_ERROR_TYPE, kFunction,
        description + " (data source \"" + key.substr(0, key.find('\n')) + "\"). No new row of " +
            table +
            " can be stored until an administrator makes room: once the rows with the highest Ids "
            "are gone (deleted, or given lower Ids while no application holds them), " +
            (reserved ? "\"UPDATE SMSQueueIds SET LastId=(SELECT COALESCE(MAX(Id), 0) FROM " +
                            table + ") WHERE " + where +
                            "\", run while no server or application uses the queue database."
                      : std::string("new rows get Ids above the highest left.")));
  }
  throw NoIdLeft(platform::com::ComError(E_FAIL, description));
}

void IdReservation::IdGiven(CDatabaseQueryExecuter& executer, const std::string& table) {
  const std::string key = executer.GetDispensor()->OpenedOn() + '\n' + table;
  if (const std::optional<LastingCondition::End> refused = LackOfIds(key).Passed()) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                           "New rows of " + table + " (data source \"" +
                               key.substr(0, key.find('\n')) + "\") get Ids again, after " +
                               std::to_string(refused->count) + " refused for want of one (for " +
                               DurationText(refused->lasted) + ").");
  }
}
