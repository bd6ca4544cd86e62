#pragma once
// Test and benchmark support for the queue tables on the database peers: fresh tables from the
// schema files, jobs inserted in bulk, and SMSOutgoing read back whole. Throws
// std::runtime_error (or CDatabase_com_error) when the database refuses.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/IdReservation.h"
#include "engine/queue/OldestFloor.h"
#include "platform/db/testing/DbPeers.h"

namespace engine::queue::testing {

// Drops the queue tables (with the servers' SMSQueueOwners, SMSOutgoingClaims and SMSQueueIds)
// and creates them again from the dialect's schema file; the Ids this process reserved are
// forgotten.
void RecreateQueueTables(const platform::db::testing::Credentials& peer);
// Drops them (the Ids reserved forgotten as above) and creates only the three tables as applications define them: the columns of the
// design's layout, without the servers' own tables.
void CreateApplicationLayoutTables(const platform::db::testing::Credentials& peer);

// Inserts pending jobs with Ids first..first+count-1 for `handset`; the text of job n is
// "job n" and its number "+4477009" followed by 10000 + n.
void InsertJobs(const platform::db::testing::Credentials& peer, int32_t first, int32_t count,
                int32_t handset = 0);

// Holds the clock of reserved Ids while it lives: a block the process reserved stays its own
// (neither lapses nor shrinks) however slowly the test runs.
class HeldReservationClock {
 public:
  HeldReservationClock() { IdReservation::HoldClockForTests(true); }
  ~HeldReservationClock() { IdReservation::HoldClockForTests(false); }
  HeldReservationClock(const HeldReservationClock&) = delete;
  HeldReservationClock& operator=(const HeldReservationClock&) = delete;
};

struct OutgoingRow {
  int32_t id = 0;
  int32_t status = 0;
  int32_t handset = 0;
  int32_t retryCount = 0;  // null reads as 0
  int32_t messageRef = 0;  // null reads as 0
  bool operator==(const OutgoingRow&) const = default;
};
std::vector<OutgoingRow> ReadOutgoing(const platform::db::testing::Credentials& peer);

struct IncomingRow {
  int32_t id = 0;
  int32_t type = 0;
  std::string phoneNumber, data;
  int32_t handset = 0;
  std::string timeStamp;
  int32_t destType = 0;
  std::string destId, destName;
};
std::vector<IncomingRow> ReadIncoming(const platform::db::testing::Credentials& peer);

struct NotificationRow {
  int32_t originalId = 0;
  int32_t type = 0;
  std::string phoneNumber;
  int32_t handset = 0;
  int32_t errorCode = 0;
  std::string timeStamp;
  int32_t jobStatus = 0;
  int32_t sourceType = 0;
  std::string sourceId;
  int32_t id = 0;
  int32_t msgType = 0;
  std::string data, sourceName;
};
std::vector<NotificationRow> ReadNotifications(const platform::db::testing::Credentials& peer);

// The rows of a query, on `dispensor` (the caller's, so that the rows outlive no connection).
RecordsetPtr Select(const platform::db::testing::Credentials& peer,
                    CDBConnectionDispensor& dispensor, const std::string& sql,
                    const platform::db::Params& params = {});

// The number of rows of a table (those `where` selects, when given: "Status=0"); -1 when it
// cannot be read.
int32_t CountRows(const platform::db::testing::Credentials& peer, const std::string& table,
                  const std::string& where = {});

// An application taking notifications as the client library does: the oldest row read (looked
// for from the oldest the last take found), then deleted by its Id; it is this taker's when the
// DELETE removed it.
class NotificationTaker : public CNotificationQueue {
 public:
  using CNotificationQueue::CNotificationQueue;
  // The OriginalId of the row taken, 0 when none was there or another taker got it first;
  // `taken`, when given, gets the row taken.
  int32_t TakeOldest(NotificationRow* taken = nullptr);

 private:
  OldestFloor m_floor;
};

// The rows a query returns as text, for a test's report of a failure: one line per row, its
// fields as name=value (NULL for none); the database's refusal in place of the rows.
std::string DescribeRows(const platform::db::testing::Credentials& peer, const std::string& sql);

// Runs one statement on a connection of its own.
void Execute(const platform::db::testing::Credentials& peer, const std::string& sql,
             const platform::db::Params& params = {});

}  // namespace engine::queue::testing
