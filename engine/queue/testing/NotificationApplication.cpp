/*
 * Runs two kinds of applications against the queue tables, each on its own thread: one takes
 * notifications singly and tallies them, the other deletes rows in a chosen form. Both loop
 * without a pause until Finish or the destructor sets m_finishing, then make one more pass and
 * end. Their results are plain members written by the thread, so they are read only after the
 * join; the atomic m_count is the one that can be read meanwhile.
 */
#include "engine/queue/testing/NotificationApplication.h"

#include <stdexcept>
#include <vector>

#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "platform/com/ComError.h"

namespace engine::queue::testing {

// The thread starts inside the initialiser list, which works because m_thread is the last member
// declared: all that Run touches exists by then. The credentials are copied into the lambda, so
// the caller's may go away.
NotificationApplication::NotificationApplication(const platform::db::testing::Credentials& peer)
    : m_thread([this, peer] { Run(peer); }) {}

NotificationApplication::~NotificationApplication() {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
}

// The join has to come before m_error and m_taken are read, since the thread writes both without a
// lock.
NotificationApplication::Taken NotificationApplication::Finish() {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
  if (!m_error.empty()) throw std::runtime_error("taking notifications failed: " + m_error);
  return m_taken;
}

void NotificationApplication::Run(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  NotificationTaker taker(&dispensor);
  try {
    // One more sweep after Finish asked, for what was stored before.
    for (bool last = false; !last;) {
      // Read before the sweep, not after it: when Finish is called in the middle of a sweep,
      // `last` is still false and a whole further sweep follows.
      last = m_finishing;
      NotificationRow row;
      while (taker.TakeOldest(&row) != 0) {
        ++m_taken[{row.originalId, row.type}];
        ++m_count;
      }
    }
  } catch (const platform::com::ComError& e) {
    // A database error ends the thread at once; Finish passes the text on after the join.
    m_error = e.Description();
  }
}

DeletingApplication::DeletingApplication(const platform::db::testing::Credentials& peer, Form form,
                                         bool withIncoming)
    : m_form(form), m_withIncoming(withIncoming), m_thread([this, peer] { Run(peer); }) {}

DeletingApplication::~DeletingApplication() {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
}

int32_t DeletingApplication::Finish(std::string& failures) {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
  failures += m_failures;
  return m_deleted;
}

void DeletingApplication::Run(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  CDatabaseQueryExecuter session(&dispensor);
  // Runs one statement and notes a failure as a line of text instead of ending the thread, so a
  // deadlock costs one statement and the loop goes on. Only deletes add to m_deleted.
  const auto run = [&](const std::string& sql, const platform::db::Params& params,
                       int32_t options) {
    RecordsetPtr rows;
    int32_t affected = 0;
    try {
      session.ExecuteSQLOnce(rows, sql, params, affected, options, -1, {});
    } catch (const platform::com::ComError& e) {
      m_failures += sql.substr(0, 60) + ": " + e.Description() + "\n";
      affected = 0;
    }
    if (options == CDatabaseQueryExecuter::kNoRecords) m_deleted += affected;
    return rows;
  };
  std::vector<std::string> tables{"SMSNotifications"};
  if (m_withIncoming) tables.emplace_back("SMSIncoming");
  // One more round after Finish asked, for what was stored before.
  for (bool last = false; !last;) {
    last = m_finishing;
    for (const std::string& table : tables) {
      if (m_form == Form::kEveryRow) {
        run("DELETE FROM " + table, {}, CDatabaseQueryExecuter::kNoRecords);
        continue;
      }
      const bool byOriginal = m_form == Form::kByOriginalId && table == "SMSNotifications";
      RecordsetPtr rows = run(std::string("SELECT ") + (byOriginal ? "OriginalId" : "Id") +
                                  " AS Seen FROM " + table + " ORDER BY Id",
                              {}, CDatabaseQueryExecuter::kQuery);
      std::vector<int32_t> read;
      for (; rows && !rows->IsEOF(); rows->MoveNext()) read.push_back(GetFieldLong(rows, "Seen"));
      rows.reset();
      if (byOriginal || m_form == Form::kByOriginalId) {
        // One statement per value read. A job with two notifications has its OriginalId in the
        // list twice: the first delete takes both rows and the second adds 0.
        for (int32_t value : read) {
          run("DELETE FROM " + table + (byOriginal ? " WHERE OriginalId=?" : " WHERE Id=?"),
              {value}, CDatabaseQueryExecuter::kNoRecords);
        }
        continue;
      }
      constexpr size_t kPart = 100;
      // Bounds the parameters of one statement: 250 Ids read are deleted as lists of 100, 100 and
      // 50.
      for (size_t first = 0; first < read.size(); first += kPart) {
        std::string list;
        platform::db::Params params;
        for (size_t i = first; i < read.size() && i < first + kPart; ++i) {
          list += list.empty() ? "?" : ", ?";
          params.emplace_back(read[i]);
        }
        run("DELETE FROM " + table + " WHERE Id IN (" + list + ")", params,
            CDatabaseQueryExecuter::kNoRecords);
      }
    }
  }
}

}  // namespace engine::queue::testing
