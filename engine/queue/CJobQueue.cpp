#include "engine/queue/CJobQueue.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"

namespace {
constexpr int kAttempts = 10;
constexpr int kInsertPasses = 10;

std::atomic<int64_t> g_clockMovedBy{0};  // seconds, MoveClockForTests

// Whether a failed pass may have left the connection unusable. The database's refusals leave
// it as it was: a collision on the primary key (SQLSTATE class 23), a value or statement it
// refuses (22, 42), a statement rolled back as a deadlock's victim (40; the session goes on).
// Anything else (the link lost, a time-out, a driver's general error, no diagnostic at all)
// may not.
bool MayHaveBrokenConnection(const CDatabase_com_error& e) {
  const std::string& state = e.SqlState();
  if (e.OutcomeUnknown() || state.size() != 5) return true;
  return !(state.starts_with("23") || state.starts_with("22") || state.starts_with("42") ||
           state.starts_with("40"));
}

using Clock = std::chrono::steady_clock;
Clock::time_point Now() { return Clock::now() + std::chrono::seconds(g_clockMovedBy); }
// How long the Ids up to the highest one inserted are not given again (tables SetIdBlocks), and
// how long a table where a writer of another process was met is read before each insert.
constexpr auto kNoReuseFor = std::chrono::seconds(60);

// Per table, the Ids this process's writers are inserting, those they inserted while a read of
// MAX(Id) of this process was going on, and the reads going on: a pass takes the first Id from
// MAX(Id)+1 on that no writer of this process holds, nor inserted after the pass's read began
// (that read may not have seen it). An inserted Id is forgotten once every read that began
// before its insert's reply has ended. So this process's writers never collide with each other
// (kept connections make the inserts fast enough that eight workers collided ten passes in a
// row), however slow a read; writers of other processes still may, and the primary key and the
// passes settle that. Kept by table name: two databases with tables of one name may have an Id
// skipped needlessly, never one given twice.
class IdBook {
 public:
  struct Ids {
    std::set<int32_t> held;
    std::multiset<Clock::time_point> reading;       // when each read going on began
    int32_t highest = 0;                            // the highest Id inserted, while inserts go on
    Clock::time_point highestAt{};                  // the last insert
    Clock::time_point foreignAt{};                  // an insert of a known next Id failed
    std::map<int32_t, Clock::time_point> inserted;  // when the insert's reply came
    std::deque<std::pair<Clock::time_point, int32_t>> order;  // the same, oldest first
  };
  // Runs `use` on the table's Ids under the book's lock.
  template <class Use>
  static auto With(const std::string& table, Use use) {
    std::lock_guard<std::mutex> hold(Lock());
    return use(Tables()[table]);
  }
  // On a table whose Ids stay above this process's recent inserts, while only this process has
  // inserted there lately, MAX(Id) is at most the highest Id this process inserted: the next Id
  // is known without reading it. 0 when it must be read.
  static int32_t KnownNextId(const std::string& table) {
    return With(table, [](Ids& ids) {
      const Clock::time_point now = Now();
      const bool inserting =
          ids.highestAt != Clock::time_point{} && now - ids.highestAt < kNoReuseFor;
      const bool alone = ids.foreignAt == Clock::time_point{} || now - ids.foreignAt >= kNoReuseFor;
      // At the largest Id the table's own is read, which then says that none is left.
      return inserting && alone && ids.highest < IdReservation::kLargestId ? ids.highest + 1 : 0;
    });
  }
  // An insert of a known Id failed: another process may insert there too.
  static void MetAnotherWriter(const std::string& table) {
    With(table, [](Ids& ids) { ids.foreignAt = Now(); });
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<std::string, Ids>& Tables() {
    static std::map<std::string, Ids> tables;
    return tables;
  }
};

// One pass's read of MAX(Id), from before its statement leaves until the pass has chosen its Id
// (HeldId) or failed.
class IdRead {
 public:
  explicit IdRead(const std::string& table) : m_table(table) {
    m_began = IdBook::With(m_table, [](IdBook::Ids& ids) { return ids.reading.insert(Now()); });
  }
  ~IdRead() { End(); }
  IdRead(const IdRead&) = delete;
  IdRead& operator=(const IdRead&) = delete;

  const std::string& Table() const { return m_table; }
  Clock::time_point Began() const { return *m_began; }
  // Under the book's lock.
  void End(IdBook::Ids& ids) {
    if (m_ended) return;
    ids.reading.erase(m_began);
    m_ended = true;
  }

 private:
  void End() {
    if (!m_ended) IdBook::With(m_table, [this](IdBook::Ids& ids) { End(ids); });
  }
  std::string m_table;
  std::multiset<Clock::time_point>::iterator m_began;
  bool m_ended = false;
};

// An Id held for one pass of an insert, chosen when the pass's read has ended.
class HeldId {
 public:
  // `executer` and its table: where no free Id is left up to the largest, NoIdLeft is thrown.
  HeldId(IdRead& read, int32_t nextFree, bool noReuse, CDatabaseQueryExecuter& executer)
      : m_table(read.Table()) {
    const std::optional<int32_t> held = IdBook::With(m_table, [&](IdBook::Ids& ids) {
      // Inserts older than every read going on (this one included) are seen by all of them.
      while (!ids.order.empty() &&
             (ids.reading.empty() || ids.order.front().first < *ids.reading.begin())) {
        const auto inserted = ids.inserted.find(ids.order.front().second);
        if (inserted != ids.inserted.end() && inserted->second == ids.order.front().first) {
          ids.inserted.erase(inserted);
        }
        ids.order.pop_front();
      }
      // Counted wide: the Ids run up to the largest the column holds.
      int64_t id = nextFree;
      // Above every Id this process inserted lately, also when the rows have gone meanwhile: a
      // deleted row's record stays in the index until the database purges it, and an insert
      // over it locks it shared before it writes, where an application's DELETE of every row
      // waits for it, a deadlock (MariaDB).
      const Clock::time_point now = Now();
      // (Not past the largest Id: the table's own free Ids then serve.)
      if (noReuse && ids.highestAt.time_since_epoch().count() != 0 &&
          now - ids.highestAt < kNoReuseFor && ids.highest < IdReservation::kLargestId) {
        id = std::max<int64_t>(id, int64_t{ids.highest} + 1);
      }
      for (; id <= IdReservation::kLargestId; ++id) {
        const auto inserted = ids.inserted.find(static_cast<int32_t>(id));
        const bool unseen = inserted != ids.inserted.end() && inserted->second >= read.Began();
        if (ids.held.count(static_cast<int32_t>(id)) == 0 && !unseen) break;
      }
      read.End(ids);
      if (id > IdReservation::kLargestId) return std::optional<int32_t>();
      ids.held.insert(static_cast<int32_t>(id));
      return std::optional<int32_t>(static_cast<int32_t>(id));
    });
    if (!held) IdReservation::Exhausted(executer, m_table, false);
    m_id = *held;
  }
  ~HeldId() {
    IdBook::With(m_table, [this](IdBook::Ids& ids) {
      ids.held.erase(m_id);
      if (!m_inserted) return;
      const Clock::time_point now = Now();
      if (!ids.reading.empty()) {  // else no read can have missed it
        ids.inserted[m_id] = now;
        ids.order.emplace_back(now, m_id);
      }
      if (m_id > ids.highest || now - ids.highestAt >= kNoReuseFor) ids.highest = m_id;
      ids.highestAt = now;
    });
  }
  HeldId(const HeldId&) = delete;
  HeldId& operator=(const HeldId&) = delete;

  int32_t Id() const { return m_id; }
  void Inserted() { m_inserted = true; }

 private:
  std::string m_table;
  int32_t m_id = 0;
  bool m_inserted = false;
};

}  // namespace

CJobQueue::CJobQueue(CDBConnectionDispensor* dispensor, std::string table)
    : CDatabaseQueryExecuter(dispensor), m_table(std::move(table)), m_ids(m_table) {}

CJobQueue::~CJobQueue() = default;

RecordsetPtr CJobQueue::Run(const std::string& sql, const platform::db::Params& params,
                            int32_t options, int32_t expected, const RepeatRule& rule) {
  RecordsetPtr rows;
  ExecuteSQL(rows, sql, params, m_lastAffected, options, expected, kAttempts, rule);
  return rows;
}

int32_t CJobQueue::GetMaxId() {
  RecordsetPtr rows = Run("SELECT MAX(Id) AS MaxId FROM " + m_table, {}, kQuery);
  return IsFieldNull(rows, "MaxId") ? 0 : GetFieldLong(rows, "MaxId");
}

int32_t CJobQueue::GetNextId() {
  const int32_t highest = GetMaxId();
  if (highest >= IdReservation::kLargestId) IdReservation::Exhausted(*this, m_table, false);
  IdReservation::IdGiven(*this, m_table);
  return highest + 1;
}

bool CJobQueue::InsertAs(int32_t id, const std::string& sql, const std::string& check,
                         const platform::db::Params& values, bool last) {
  platform::db::Params params{id};
  params.insert(params.end(), values.begin(), values.end());
  RecordsetPtr ignored;
  int32_t affected = 0;
  ExecuteSQLOnce(ignored, sql, params, affected, kNoRecords, last ? 1 : -1,
                 RepeatRule::CheckFirst(check, params));
  return affected == 1;
}

int32_t CJobQueue::InsertWithNewId(const std::vector<std::string>& columns,
                                   const platform::db::Params& values) {
  assert(columns.size() == values.size());
  std::string names = "Id";
  std::string markers = "?";
  std::string check = "SELECT COUNT(*) AS N FROM " + m_table + " WHERE Id=?";
  for (const std::string& column : columns) {
    names += ", " + column;
    markers += ", ?";
    check += " AND " + column + "=?";
  }
  const std::string sql = "INSERT INTO " + m_table + " (" + names + ") VALUES (" + markers + ")";
  int32_t next = 0;  // after a collision, at least the Id after the one that collided
  for (int pass = 1;; ++pass) {
    const bool last = pass == kInsertPasses;
    int32_t id = next;
    bool reserved = false;
    bool known = false;
    try {
      if (const std::optional<int32_t> reservedId = m_ids.Next(*this)) {
        reserved = true;
        id = *reservedId;
        AfterIdRead();
        if (InsertAs(id, sql, check, values, last)) return id;
        m_ids.DropBlock();
      } else {
        // On the connection as it is, opened before the Id is read: the insert follows the
        // read at once, so a concurrent writer rarely takes the same Id in between.
        IdRead read(m_table);
        const int32_t knownNext = pass == 1 && m_noIdReuse ? IdBook::KnownNextId(m_table) : 0;
        known = knownNext != 0;
        int32_t nextFree = knownNext;
        if (!known) {
          nextFree = std::max(GetNextId(), next);
          AfterIdRead();
        }
        HeldId chosen(read, nextFree, m_noIdReuse, *this);
        id = chosen.Id();
        if (InsertAs(id, sql, check, values, last)) {
          chosen.Inserted();
          return id;
        }
        if (known) IdBook::MetAnotherWriter(m_table);
      }
    } catch (const NoIdLeft&) {
      throw;  // every pass would meet it
    } catch (const CDatabase_com_error& e) {
      if (last) throw;
      // Most likely another writer's row took it (the SQLite driver does not always tell a
      // refusal on the primary key apart): a reserved block's rest is dropped, so that the next
      // one goes above that row; the table's Ids are read for a while.
      if (reserved) m_ids.DropBlock();
      if (known) IdBook::MetAnotherWriter(m_table);
      // The next pass on a new connection unless the database only refused the statement.
      if (MayHaveBrokenConnection(e)) GetDispensor()->CloseConnection();
    }
    if (last) break;
    // A reserved or known Id that failed: the next pass reserves anew or reads MAX(Id), at once
    // (no writer of this process collided).
    if (reserved || known) continue;
    next = id < IdReservation::kLargestId ? id + 1 : id;
    // Writers that collided would meet again at the next Id: a short random pause parts them.
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (5 * pass + 1)));
  }
  return -1;  // not reached: the last pass insists on one row
}

void CJobQueue::InsertInStatement(const std::function<bool(int32_t id)>& insert) {
  if (const std::optional<int32_t> reserved = m_ids.Next(*this)) {
    try {
      insert(*reserved);
    } catch (const CDatabase_com_error& e) {
      m_ids.DropBlock();
      if (MayHaveBrokenConnection(e)) GetDispensor()->CloseConnection();
      throw;
    } catch (...) {
      m_ids.DropBlock();
      throw;
    }
    return;
  }
  IdRead read(m_table);
  const int32_t knownNext = m_noIdReuse ? IdBook::KnownNextId(m_table) : 0;
  int32_t nextFree = knownNext;
  if (knownNext == 0) {
    nextFree = GetNextId();
    AfterIdRead();
  }
  HeldId chosen(read, nextFree, m_noIdReuse, *this);
  try {
    if (insert(chosen.Id())) chosen.Inserted();
  } catch (const CDatabase_com_error& e) {
    if (knownNext != 0) IdBook::MetAnotherWriter(m_table);
    if (MayHaveBrokenConnection(e)) GetDispensor()->CloseConnection();
    throw;
  } catch (...) {
    if (knownNext != 0) IdBook::MetAnotherWriter(m_table);
    throw;
  }
}

void CJobQueue::MoveClockForTests(std::chrono::seconds by) {
  g_clockMovedBy += by.count();
  IdReservation::MoveClockForTests(by);
}

int32_t CJobQueue::GetQueueSize() {
  RecordsetPtr rows = Run("SELECT COUNT(*) AS QueueSize FROM " + m_table, {}, kQuery);
  return GetFieldLong(rows, "QueueSize");
}

void CJobQueue::Purge() { Run("DELETE FROM " + m_table, {}, kQuery); }
