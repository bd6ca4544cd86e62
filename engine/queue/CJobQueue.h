#pragma once
// One of the shared queue tables, on a dispensor's connection (not owned): the operations the
// three tables have in common.
//
// New rows get Ids reserved in the servers' table SMSQueueIds (IdReservation): above every Id
// that a server or the client library reserved before, and above the table's MAX(Id), so that
// an Id they insert never names another row of the table afterwards, across processes. One
// row at a time in SMSOutgoing (jobs keep the order in which they were posted); in blocks on the
// tables that only the servers fill (SetIdBlocks), so that a busy worker reserves once for many
// rows. An insert that meets a row whose writer did not reserve its Id (an application inserting
// by MAX(Id)+1) drops the rest of its block and is tried again with a new reservation above it.
//
// Where the database keeps no reservations (IdReservation), new rows get MAX(Id)+1, or the next
// Id that no other writer of this process is inserting nor inserted after the pass's read of
// MAX(Id) began (so that this process's writers do not collide with each other, however slow a
// read), and on the tables the applications empty as they read them (SetIdBlocks) above every
// Id this process inserted in the last minute, since an insert over a deleted row not yet
// purged from the index can deadlock with an application's DELETE (MariaDB). On those tables,
// while this process has inserted there in the last minute and none of its inserts failed there
// meanwhile, MAX(Id) is not read: with no other writer it is at most the highest Id this process
// inserted, so the first pass inserts the Id after that at once; a failure sends the next
// passes, and the inserts of the next minute, to MAX(Id). An insert that collides on the primary
// key (a writer of another process took the same Id) is tried again with a new Id, at least the
// one after the Id that collided, after a random pause of a few milliseconds (so that colliding
// writers part).
//
// Up to 10 passes. Each pass reserves or reads its Id and inserts right after it on the same
// connection: the dispensor's connection as it is, kept from pass to pass and call to call;
// after a failure that may have broken it (anything but the database's refusal of the
// statement, such as the collision), the next pass opens a new one.
//
// Every value is bound; the table name and column lists are our own constants.
// Failures leave as CDatabase_com_error after the statement's attempts.
// Thread rules: one thread at a time, like the dispensor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/queue/IdReservation.h"
#include "foundation/db/CDatabaseQueryExecuter.h"

class CJobQueue : public CDatabaseQueryExecuter {
 public:
  CJobQueue(CDBConnectionDispensor* dispensor, std::string table);
  ~CJobQueue() override;

  const std::string& GetTable() const { return m_table; }

  // MAX(Id)+1, or 1 for an empty table; NoIdLeft when MAX(Id) is the largest Id there is.
  int32_t GetNextId();
  // The largest Id in the table, 0 when it is empty.
  int32_t GetMaxId();
  // Inserts one row: `columns` names the columns after Id ({"Type", "PhoneNumber", ...}),
  // `values` holds their values in that order (one per column). Returns the Id used. A pass
  // whose reply was lost is checked (the row with that Id and these values) before a new Id is
  // tried, so a committed row is never inserted twice.
  int32_t InsertWithNewId(const std::vector<std::string>& columns,
                          const platform::db::Params& values);
  // One pass of an insert that the caller's own statement makes along with other work: the Id is
  // chosen as InsertWithNewId's first pass chooses it (reserved, or MAX(Id) read on this
  // connection unless known, and held from this process's other writers) while `insert(id)`
  // runs the statement on the same dispensor; `insert` answers whether the statement inserted
  // the row. A failure of the statement leaves through, its rows rolled back with it, as a
  // failed pass does (the rest of a reserved block is dropped; the table's Ids are read for a
  // while after a known one failed; a connection the failure may have broken is closed): the
  // caller then inserts by InsertWithNewId.
  void InsertInStatement(const std::function<bool(int32_t id)>& insert);
  // Number of rows of the table.
  int32_t GetQueueSize();
  // Deletes every row of the table.
  virtual void Purge();

  // Moves the clock of the Ids' bookkeeping (reserved blocks too) forward, for every queue of
  // the process (tests).
  static void MoveClockForTests(std::chrono::seconds by);

 protected:
  // A table that only the servers fill and applications empty as they take the rows: Ids are
  // reserved in blocks, and where they cannot be, stay above those this process inserted in the
  // last minute (see above).
  void SetIdBlocks() {
    m_noIdReuse = true;
    m_ids.SetMaxBlock(IdReservation::kMaxBlock);
  }
  // Called between an insert pass's read of MAX(Id) and its choice of the Id, or after its Id
  // was reserved, before the insert (tests hold the pass there).
  virtual void AfterIdRead() {}
  // Runs a statement with the design's 10 attempts.
  RecordsetPtr Run(const std::string& sql, const platform::db::Params& params, int32_t options,
                   int32_t expected = -1, const RepeatRule& rule = RepeatRule{});
  int32_t m_lastAffected = 0;

 private:
  // Runs one pass's insert of `values` under `id`; whether it stored the row.
  bool InsertAs(int32_t id, const std::string& sql, const std::string& check,
                const platform::db::Params& values, bool last);

  std::string m_table;
  bool m_noIdReuse = false;
  IdReservation m_ids;
};
