/*
 * Gives database tests their connection settings and filled tables. LoadPeers copies the settings
 * file into the process environment, and PeerCredentials calls it before reading a peer's
 * variables from there. MustExecute turns a failed statement into an exception, and
 * CreateOutgoingTable does all its work through it.
 */
#include "platform/db/testing/DbPeers.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace platform::db::testing {

std::string LoadPeers() {
  static std::once_flag once;
  // Keeps the outcome of the single run for later calls, empty meaning success. A failed load is
  // not tried again in this process, even if the variable is set afterwards.
  static std::string failure;
  std::call_once(once, [] {
    const char* dir = std::getenv("VELUMO_TEST_DB_DIR");
    if (dir == nullptr || *dir == '\0') {
      failure =
          "VELUMO_TEST_DB_DIR is not set: run the database tests through ctest, whose "
          "fixture starts the peers (scripts/peers/databases.sh)";
      return;
    }
    std::ifstream in(std::string(dir) + "/peers.env");
    if (!in) {
      failure = std::string("no peers.env in ") + dir + ": the database peers are not running";
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      // Splits at the first equals sign, so a value may contain more of them: "A=b=c" sets A to
      // "b=c". Lines without one, or with no name before it, are skipped.
      if (eq == std::string::npos || eq == 0) continue;
      // The last argument makes the file win over a variable that is already set.
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  });
  return failure;
}

Credentials PeerCredentials(const Peer& peer) {
  const std::string failure = LoadPeers();
  if (!failure.empty()) throw std::runtime_error(failure);
  const char* dsn = std::getenv(peer.dsnVariable);
  if (dsn == nullptr) throw std::runtime_error(std::string(peer.name) + " peer was not started");
  const char* user = std::getenv("VELUMO_DB_USER");
  const char* password = std::getenv("VELUMO_DB_PASSWORD");
  return {dsn, user ? user : "", password ? password : ""};
}

std::string UniqueTableName(std::string_view suffix) {
  static std::atomic<int> counter{0};
  // The process id separates processes and the atomic counter separates calls, also from several
  // threads: the second call in process 4711 with "jobs" gives "t4711_2_jobs". The leading letter
  // lets the name stand unquoted in SQL.
  return "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
         std::string(suffix);
}

void MustExecute(Connection& connection, std::string_view sql, const Params& params) {
  int64_t affected = 0;
  if (FAILED(connection.Execute(sql, params, &affected, nullptr))) {
    throw std::runtime_error(std::string(sql) + ": " + connection.LastError().description);
  }
}

void CreateOutgoingTable(Connection& connection, const std::string& table, int rows) {
  MustExecute(connection,
              "CREATE TABLE " + table +
                  " (Id int NOT NULL PRIMARY KEY, Type int NOT NULL, PhoneNumber varchar(50) NULL,"
                  " Data varchar(8000) NULL, Handset int NULL, Status int NOT NULL,"
                  " RetryCount int NULL, MessageRef int NULL, SourceType int NULL,"
                  " SourceId varchar(250) NULL, SourceName varchar(250) NULL)");
  // Three bound parameters a row make 750 in a full batch; databases limit how many one statement
  // may carry.
  constexpr int kBatch = 250;
  for (int first = 1; first <= rows; first += kBatch) {
    std::string sql =
        "INSERT INTO " + table + " (Id, Type, PhoneNumber, Data, Handset, Status) VALUES ";
    Params params;
    // The second condition cuts the last batch short: 600 rows go in as 250, 250 and 100. With no
    // rows the outer loop sends nothing.
    for (int id = first; id < first + kBatch && id <= rows; ++id) {
      sql += id == first ? "(?, 1, ?, ?, 0, 0)" : ", (?, 1, ?, ?, 0, 0)";
      params.emplace_back(id);
      // Adding 10000 keeps the ending at five digits up to Id 89999, so the numbers have equal
      // length and differ by job: Id 1 ends in 10001.
      params.emplace_back("+4477009" + std::to_string(10000 + id));
      params.emplace_back("job " + std::to_string(id));
    }
    MustExecute(connection, sql, params);
  }
}

}  // namespace platform::db::testing
