#pragma once
// The fixture of the take's tests (client_take_test): readers of their own on a database peer,
// the ending of a reader's session as an administrator ends it, and the row locks sessions hold.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/CClientIncomingQueue.h"
#include "client/TakenRowLocks.h"
#include "client/test/QueuePeerFixture.h"

namespace client_testing {

using engine::queue::testing::Execute;
using platform::db::Dialect;

inline constexpr auto kBound = std::chrono::seconds(60);

class Takes : public client_testing::QueuePeerTest {
 protected:
  bool IsPostgreSQL() const { return GetParam().dialect == Dialect::PostgreSQL; }
  // A dispensor of a reader of its own.
  std::unique_ptr<CDBConnectionDispensor> Reader() {
    auto dispensor = std::make_unique<CDBConnectionDispensor>();
    dispensor->SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    return dispensor;
  }
  // The data of the row a new take on `dispensor` handled; empty when it took none.
  std::string TakeOne(
      CDBConnectionDispensor& dispensor, const std::function<void()>& meanwhile = [] {}) {
    std::string data;
    CClientIncomingQueue(&dispensor).GetNextMessage(0, [&](const auto& row) {
      data = row.data;
      meanwhile();
    });
    return data;
  }
  // Ends the database session of `dispensor`'s connection from another, as an administrator
  // does, and waits until it is gone.
  void EndSessionOf(CDBConnectionDispensor& dispensor) {
    RecordsetPtr rows;
    int32_t affected = 0;
    CDatabaseQueryExecuter(&dispensor)
        .ExecuteSQLOnce(
            rows, IsPostgreSQL() ? "SELECT pg_backend_pid() AS S" : "SELECT CONNECTION_ID() AS S",
            {}, affected, CDatabaseQueryExecuter::kQuery, -1, {});
    const std::string session = std::to_string(GetFieldLong(rows, "S"));
    Execute(m_peer, IsPostgreSQL() ? "SELECT pg_terminate_backend(" + session + ")"
                                   : "KILL CONNECTION " + session);
    ASSERT_TRUE(tools::testtransport::WaitUntil(
        [&] {
          return engine::queue::testing::CountRows(
                     m_peer, IsPostgreSQL() ? "pg_stat_activity" : "information_schema.PROCESSLIST",
                     (IsPostgreSQL() ? "pid=" : "ID=") + session) == 0;
        },
        kBound));
  }
  // The Ids up to `last` whose row lock a session holds.
  std::set<int32_t> HeldIds(int32_t last) {
    std::set<int32_t> ids;
    if (IsPostgreSQL()) {
      for (RecordsetPtr rows =
               Select("SELECT objid FROM pg_locks WHERE locktype='advisory' AND objsubid=2");
           rows && !rows->IsEOF(); rows->MoveNext())
        ids.insert(GetFieldLong(rows, "objid"));
      return ids;
    }
    const std::string database = GetFieldStringNullSafe(Select("SELECT DATABASE() AS D"), "D");
    for (int32_t id = 1; id <= last; ++id) {
      const RecordsetPtr rows =
          Select("SELECT IS_USED_LOCK('" + TakenRowLocks::LockName(database, "SMSIncoming", id) +
                 "') AS U");
      if (!IsFieldNull(rows, "U")) ids.insert(id);
    }
    return ids;
  }
};

}  // namespace client_testing
