#pragma once
// The client core in queue mode on a database peer: fresh queue tables, a store below a
// temporary VELUMO_HOME naming the peer's data source with both queues on, and no bus (the
// broker cannot be reached and the store is read directly).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "client/CVelumoClientCore.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "tools/testtransport/TestServer.h"

namespace client_testing {

class QueuePeerTest : public ::testing::TestWithParam<platform::db::testing::Peer> {
 protected:
  void SetUp() override {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-test-bus", 1);
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    Configure("1", "1");
  }
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  void Configure(const char* outgoing, const char* incoming) {
    using tools::testtransport::TestServer;
    TestServer::SetRootValue("OutgoingQueueEnabled", outgoing);
    TestServer::SetRootValue("IncomingQueueEnabled", incoming);
    TestServer::SetRootValue("DSN", m_peer.dsn);
    TestServer::SetRootValue("Username", m_peer.user);
    TestServer::SetRootValue("Password", m_peer.password);
  }
  RecordsetPtr Select(const std::string& sql) {
    RecordsetPtr rows;
    int32_t affected = 0;
    CDatabaseQueryExecuter(&m_dispensor).ExecuteSQL(rows, sql, {}, affected, 1, -1, 1);
    return rows;
  }
  int32_t Count(const std::string& table) {
    return GetFieldLong(Select("SELECT COUNT(*) AS N FROM " + table), "N");
  }
  void AddIncoming(const std::string& data, int32_t handset, const std::string& phone = "+4477") {
    CIncomingQueue(&m_dispensor)
        .Add(phone, mtTextMessage, data, handset, "26/01/02 10:11:12", 2, "a@example.org", "Ann");
  }
  bool IsSQLite() const { return GetParam().dialect == platform::db::Dialect::SQLite; }

  tools::testtransport::TestServer m_home;  // the store below a temporary VELUMO_HOME
  platform::db::testing::Credentials m_peer;
  CDBConnectionDispensor m_dispensor;
  ClientTimings m_timings{20, 300};
};

}  // namespace client_testing
