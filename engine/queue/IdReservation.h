#pragma once
// New Ids for one of the queue tables, reserved in the servers' table SMSQueueIds, which keeps
// per table the highest Id that a server or the client library has reserved (LastId). A
// reservation raises it, in one statement, to the larger of itself and the table's MAX(Id),
// plus the length of a block, and answers the new value: the block is the Ids above the old
// value, which no other writer that reserves is ever given. So an Id that a server or the
// client library inserted never names another row of that table afterwards, whatever the
// number of servers and applications (an application may still hold the Id of a row it read
// after another took and deleted it), and no insert of theirs lands on an Id whose deleted row
// the database still keeps in its index (MariaDB deadlocked applications' deletes there). An
// insert meets another writer's row only where that writer does not reserve (an application
// inserting by MAX(Id)+1, a server of an earlier version); the rest of the block is then
// dropped, and the next reservation goes above that row.
//
// The Ids a process reserved for a table of one database (data source and user) are one book
// that its queue objects share, handed out lowest first, so that a server's new rows get Ids in
// the order of their inserts (PostgreSQL adds to the index's last page, which it does fastest).
// A block lapses after kLife: one Id per reservation at first, twice as many while each block is
// used up within its life, half as many when one lapses half unused, up to `maxBlock` (the
// caller's). So a busy server reserves once for many inserts, a quiet one wastes no Ids, and the
// Ids of the servers stay close to the order of their inserts.
//
// Where the database keeps no reservations (no SMSQueueIds: a login that may not create it, a
// database of unknown kind; or the reservation refused, e.g. a login without rights on it),
// Next answers nothing and the caller chooses by MAX(Id)+1; the process asks the database again
// after a minute, and the event log says once per table and reason why the Ids are not
// reserved.
//
// On MariaDB the reservation's read of MAX(Id) would lock the table's last rows under repeatable
// read; the session reads committed (set once per connection), where that read takes no lock.
//
// Every Id up to the largest value of the Id column (kLargestId) is given: a block that would
// pass it is not reserved, and the Ids left are reserved one at a time; once a reservation
// reaches the column's last kLastIds Ids, reservations take one Id each and a block that lapses
// keeps its Ids (there they are worth more than the order of the inserts). When none is left, the
// insert is refused with NoIdLeft, naming the table and SMSQueueIds, and the event log says so
// once per table and database (and once when Ids can be given again).
//
// Failures: a reservation that failed with its connection (anything but the database's
// refusal) leaves as CDatabase_com_error; no Id left as NoIdLeft. Thread rules: one thread at a
// time, the queue's.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "foundation/errors/CDatabase_com_error.h"

class CDatabaseQueryExecuter;

// No Id is left for a new row of a queue table: every Id up to the largest value of its Id
// column is taken or reserved. Running the insert again fails alike until an administrator makes
// room.
class NoIdLeft : public CDatabase_com_error {
 public:
  using CDatabase_com_error::CDatabase_com_error;
};

class IdReservation {
 public:
  static constexpr int32_t kMaxBlock = 64;
  // The largest value of the Id column of the queue tables (int on every database).
  static constexpr int32_t kLargestId = std::numeric_limits<int32_t>::max();
  static constexpr std::chrono::seconds kLife{2};
  // The column's last Ids, reserved one at a time and never dropped when a block lapses.
  static constexpr int32_t kLastIds = 4096;

  explicit IdReservation(std::string table, int32_t maxBlock = 1);
  // The most Ids one reservation takes (at least 1), from the next reservation on.
  void SetMaxBlock(int32_t maxBlock) { m_maxBlock = maxBlock < 1 ? 1 : maxBlock; }

  // The next Id reserved for the table on `executer`'s database, reserved on its connection when
  // the process holds none (or only lapsed ones); nothing where Ids are not reserved there.
  std::optional<int32_t> Next(CDatabaseQueryExecuter& executer);
  // The insert of the Id given last failed (another writer's row, or anything else): the Ids the
  // process holds for the table are dropped, so that the next are reserved above its rows.
  void DropBlock();

  // Moves the clock of the blocks' life forward, for every reservation of the process (tests).
  static void MoveClockForTests(std::chrono::seconds by);
  // Stops that clock while `hold` is true, so that a block lives however slowly a test runs.
  static void HoldClockForTests(bool hold);
  // Drops every Id the process holds (tests, whose tables are made anew).
  static void ForgetForTests();

  // Throws NoIdLeft for `table` on `executer`'s database, said once in the event log:
  // `reserved` whether its Ids are reserved in SMSQueueIds (else its largest Id is kLargestId).
  [[noreturn]] static void Exhausted(CDatabaseQueryExecuter& executer, const std::string& table,
                                     bool reserved);
  // A new row of `table` got an Id: a lack of Ids said before has ended, and is said to have.
  static void IdGiven(CDatabaseQueryExecuter& executer, const std::string& table);

 private:
  // Reserves `count` Ids; the highest of them, or nothing where Ids are not reserved.
  // `noRoom`: the count would pass kLargestId, and nothing was reserved.
  std::optional<int32_t> Reserve(CDatabaseQueryExecuter& executer, int32_t count, bool& noRoom);
  void ReadCommitted(CDatabaseQueryExecuter& executer);

  const std::string m_table;
  int32_t m_maxBlock;
  std::string m_book;             // the database's and table's book of the Id given last
  uint64_t m_sessionOpening = 0;  // the opening whose session reads committed (MariaDB)
};
