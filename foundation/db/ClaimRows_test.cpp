// Eight workers, each with its own connection, claim pending rows by the conditional update
// from status 0 to 1, as the handset workers do; every row must be claimed exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/db/DBFields.h"
#include "platform/com/ComError.h"
#include "platform/db/testing/DbPeers.h"

namespace {

using platform::db::testing::kPeers;
using platform::db::testing::Peer;

// Each claim looks for the lowest pending Id anew: the work grows with the square of the rows,
// and 2,000 give eight workers thousands of races while a loaded machine ends them in minutes.
constexpr int kRows = 2000;
constexpr int kWorkers = 8;

// Claims until no pending row is left; returns the claimed Ids.
std::vector<int32_t> ClaimAll(const platform::db::testing::Credentials& credentials,
                              const std::string& table, int handset) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  CDatabaseQueryExecuter executer(&dispensor);
  std::vector<int32_t> claimed;
  RecordsetPtr rs;
  int32_t affected = 0;
  for (;;) {
    executer.ExecuteSQL(rs,
                        "SELECT MIN(Id) AS MinJobId FROM " + table +
                            " WHERE Status=? AND ( Handset=? OR Handset=? )",
                        {0, handset, 0}, affected, CDatabaseQueryExecuter::kQuery, -1, 10);
    if (IsFieldNull(rs, "MinJobId")) return claimed;
    const int32_t id = GetFieldLong(rs, "MinJobId");
    executer.ExecuteSQL(rs, "UPDATE " + table + " SET Status=? WHERE Id=? AND Status=?", {1, id, 0},
                        affected, CDatabaseQueryExecuter::kNoRecords, -1, 10);
    if (affected == 1) claimed.push_back(id);
  }
}

class ClaimRows : public ::testing::TestWithParam<Peer> {};

TEST_P(ClaimRows, EveryRowIsClaimedExactlyOnce) {
  const auto credentials = platform::db::testing::PeerCredentials(GetParam());
  const std::string table = platform::db::testing::UniqueTableName("claim");
  {
    platform::db::Connection setup;
    ASSERT_EQ(setup.Open(credentials.dsn, credentials.user, credentials.password), S_OK)
        << setup.LastError().description;
    platform::db::testing::CreateOutgoingTable(setup, table, kRows);
  }
  std::vector<std::vector<int32_t>> claims(kWorkers);
  std::vector<std::string> failures(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      try {
        claims[w] = ClaimAll(credentials, table, w + 1);
      } catch (const ::platform::com::ComError& e) {
        failures[w] = e.Description();
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], "") << "worker " << w + 1;

  std::vector<int32_t> all;
  for (const auto& c : claims) all.insert(all.end(), c.begin(), c.end());
  std::sort(all.begin(), all.end());
  std::vector<int32_t> expected(kRows);
  for (int i = 0; i < kRows; ++i) expected[i] = i + 1;
  EXPECT_EQ(all, expected);  // each Id once, none missing
  int busy = 0;
  for (const auto& c : claims) busy += c.empty() ? 0 : 1;
  EXPECT_GT(busy, 1) << "the workers did not run side by side";

  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  CDatabaseQueryExecuter executer(&dispensor);
  RecordsetPtr rs;
  int32_t affected = 0;
  executer.ExecuteSQL(rs, "SELECT COUNT(*) AS N FROM " + table + " WHERE Status=?", {1}, affected,
                      CDatabaseQueryExecuter::kQuery, -1, 10);
  EXPECT_EQ(GetFieldLong(rs, "N"), kRows);
}

INSTANTIATE_TEST_SUITE_P(Peers, ClaimRows, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
