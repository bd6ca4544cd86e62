// How fast the client library takes rows from the queue tables: a backlog of received messages
// (texts: SMSIncoming) or of notifications (SMSNotifications, all of the reader's source type),
// drained by one or two readers, each a client core (CVelumoClientCore::HandleNextMessage or
// HandleNextNotification, the e-mail gateway's road) on a connection of its own, with a handler
// that does nothing. Counter rows_per_s: the rows taken, over the time from the first take until
// every reader found nothing left (each reader's connection is opened before). Counter
// handled_twice: rows whose handler ran in both readers (a take that does not own its row).
// Arguments: readers, rows (VELUMO_BENCH_TAKE_ROWS, a list such as "4000,16000", else both).
//
// The cases "RoundTrips_<database>_<table>" drain 1000 rows with one reader whose connection goes
// through a relay on loopback that counts its round trips: counter round_trips_per_row, the
// times the reader sent to the database after the database had answered, per row taken, from the
// second take on (its session set up, its statements prepared).
//
// On the peers of VELUMO_TEST_DB_DIR when set, else on its own (bench/BenchPeers.h), which run
// with durability relaxed: the figures compare takes, not production throughput.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPeers.h"
#include "client/CVelumoClientCore.h"
#include "engine/queue/testing/QueueTables.h"
#include "platform/com/ComError.h"
#include "platform/db/testing/DbPeers.h"
#include "tools/testtransport/TestServer.h"

namespace {

using platform::db::Dialect;
using platform::db::testing::Credentials;
using platform::db::testing::Peer;

enum class Table { kTexts, kNotifications };

const Peer& PeerNamed(const std::string& name) {
  for (const Peer& peer : platform::db::testing::kPeers)
    if (name == peer.name) return peer;
  throw std::invalid_argument(name);
}

// Rows 1..count of the table as the servers store them.
std::string FillStatement(Dialect dialect, Table table, int64_t count) {
  const std::string n = std::to_string(count);
  const bool postgresql = dialect == Dialect::PostgreSQL, mysql = dialect == Dialect::MySQL;
  const std::string phone = mysql ? "CONCAT('+4477009', 10000 + n)" : "'+4477009' || (10000 + n)";
  const std::string text = mysql ? "CONCAT('Text ', n)" : "'Text ' || n";
  const std::string from = postgresql ? " FROM generate_series(1, " + n + ") AS g(n)"
                           : mysql    ? " FROM (SELECT seq AS n FROM seq_1_to_" + n + ") g"
                                      : " FROM g";
  const std::string with =
      dialect == Dialect::SQLite
          ? "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " + n + ") "
          : "";
  if (table == Table::kTexts) {
    return with +
           "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset, TmStamp, DestType, "
           "DestId, DestName) SELECT n, 1, " +
           phone + ", " + text + ", 1, '26/01/02 10:11:12', 0, ' ', ' '" + from;
  }
  return with +
         "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, Handset, "
         "ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) SELECT n, n, 2, " +
         phone + ", 1, " + text + ", 1, 0, '26/01/02 10:11:12', 2, 1, 'app@example.org', 'App'" +
         from;
}

// A loopback relay to a database server that counts the round trips through it: the times a
// client sent after the server had answered.
class CountingRelay {
 public:
  explicit CountingRelay(int upstreamPort) : m_upstream(upstreamPort) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the relay cannot listen");
    m_port = ntohs(address.sin_port);
    if (pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~CountingRelay() {
    (void)!write(m_stop[1], "x", 1);
    m_acceptor.join();
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
  }
  int Port() const { return m_port; }
  int64_t RoundTrips() const { return m_roundTrips; }

 private:
  void Accept() {
    std::vector<std::thread> relays;  // one per connection
    for (;;) {
      pollfd ready[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) continue;
      if (ready[1].revents) break;
      const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) relays.emplace_back([this, client] { Relay(client); });
    }
    for (std::thread& relay : relays) relay.join();
  }
  void Relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_upstream));
    bool answered = true;  // the server spoke last (or nobody did)
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[65536];
      for (bool open = true; open;) {
        pollfd ready[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(ready, 3, -1) < 0) continue;
        if (ready[2].revents) break;
        for (int side = 0; side < 2 && open; ++side) {
          if (!ready[side].revents) continue;
          const ssize_t n = read(ready[side].fd, buffer, sizeof buffer);
          if (n <= 0 || write(side == 0 ? server : client, buffer, n) != n) open = false;
          if (side == 0 && answered) ++m_roundTrips;
          answered = side == 1;
        }
      }
    }
    close(server);
    close(client);
  }

  int m_upstream;
  int m_listen = -1;
  int m_port = 0;
  int m_stop[2] = {-1, -1};
  std::atomic<int64_t> m_roundTrips{0};
  std::thread m_acceptor;
};

// A data source through the relay, beside the peer's.
std::string RelayDataSource(const Peer& peer, int port) {
  const std::string dir = std::getenv("VELUMO_TEST_DB_DIR");
  const bool postgresql = peer.dialect == Dialect::PostgreSQL;
  const std::string name = std::string(peer.name) + "Relay" + std::to_string(port);
  const std::string command =
      "ODBCSYSINI='" + dir + "/odbc' " + VELUMO_ODBCINST_TOOL + " dsn " + name +
      (postgresql ? " 'PostgreSQL Unicode' Servername=127.0.0.1 Database=velumo SSLmode=disable "
                    "Port="
                  : " 'MariaDB Unicode' SERVER=127.0.0.1 DATABASE=velumo CHARSET=utf8mb4 "
                    "OPTIONS=2 PORT=") +
      std::to_string(port) + " >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot add " + name);
  return name;
}

int UpstreamPort(const Peer& peer) {
  std::ifstream file(std::string(std::getenv("VELUMO_TEST_DB_DIR")) + "/servers/" +
                     (peer.dialect == Dialect::PostgreSQL ? "postgresql" : "mariadb") + "/port");
  int port = 0;
  file >> port;
  return port;
}

// One take; `handled` counts the handler's runs.
bool TakeOne(CVelumoClientCore& core, Table table, std::atomic<int64_t>* handled = nullptr) {
  const auto handle = [&](const auto&) {
    if (handled) ++*handled;
  };
  return table == Table::kTexts ? core.HandleNextMessage(handle)
                                : core.HandleNextNotification(handle);
}

struct Drained {
  double seconds = 0;
  int64_t handled = 0;
  int64_t roundTrips = 0;
};

// Drains `rows` rows with `readers` cores on `dsn`; the round trips of the relay from the second
// take on, when there is one.
Drained Drain(const Credentials& peer, const std::string& dsn, Dialect dialect, Table table,
              int readers, int64_t rows, const CountingRelay* relay) {
  engine::queue::testing::RecreateQueueTables(peer);
  engine::queue::testing::Execute(peer, FillStatement(dialect, table, rows));
  const char* tableName = table == Table::kTexts ? "SMSIncoming" : "SMSNotifications";
  if (dialect != Dialect::SQLite)
    engine::queue::testing::Execute(
        peer, std::string("ANALYZE ") + (dialect == Dialect::MySQL ? "TABLE " : "") + tableName);
  tools::testtransport::TestServer::SetRootValue("DSN", dsn);
  std::vector<std::unique_ptr<CVelumoClientCore>> cores;
  for (int r = 0; r < readers; ++r) {
    cores.push_back(std::make_unique<CVelumoClientCore>(ClientTimings{20, 300}));
    cores.back()->SetSourceType(1);
    // Opens its connection: the other table is empty.
    TakeOne(*cores.back(), table == Table::kTexts ? Table::kNotifications : Table::kTexts);
  }
  int64_t firstTrips = 0;
  if (relay) {
    TakeOne(*cores.front(), table);
    firstTrips = relay->RoundTrips();
  }
  std::atomic<int64_t> handled{relay ? 1 : 0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& core : cores) {
    threads.emplace_back([&, reader = core.get()] {
      for (;;) {
        // A take that owns no row may lose it to the other reader: not the end.
        if (!TakeOne(*reader, table, &handled) &&
            engine::queue::testing::CountRows(peer, tableName, "1=1") == 0) {
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Drained drained;
  drained.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  drained.handled = handled;
  if (relay) drained.roundTrips = relay->RoundTrips() - firstTrips;
  return drained;
}

void Configure(const Credentials& peer) {
  using tools::testtransport::TestServer;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-bench-bus", 1);
  TestServer::SetRootValue("OutgoingQueueEnabled", "1");
  TestServer::SetRootValue("IncomingQueueEnabled", "1");
  TestServer::SetRootValue("Username", peer.user);
  TestServer::SetRootValue("Password", peer.password);
}

void Take(benchmark::State& state, const std::string& database, Table table) {
  bench::EnsurePeers();
  const Peer& peer = PeerNamed(database);
  const Credentials credentials = platform::db::testing::PeerCredentials(peer);
  tools::testtransport::TestServer home;
  Configure(credentials);
  const int readers = static_cast<int>(state.range(0));
  const int64_t rows = state.range(1);
  double seconds = 0;
  int64_t handled = 0;
  for (auto _ : state) {
    Drained drained;
    try {
      drained = Drain(credentials, credentials.dsn, peer.dialect, table, readers, rows, nullptr);
    } catch (const platform::com::ComError& e) {
      state.SkipWithError(e.Description().c_str());
      return;
    }
    state.SetIterationTime(drained.seconds);
    seconds += drained.seconds;
    handled += drained.handled;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = static_cast<double>(rows) * iterations / seconds;
  state.counters["handled_twice"] = (static_cast<double>(handled) - rows * iterations) / iterations;
}

void RoundTrips(benchmark::State& state, const std::string& database, Table table) {
  bench::EnsurePeers();
  const Peer& peer = PeerNamed(database);
  const Credentials credentials = platform::db::testing::PeerCredentials(peer);
  tools::testtransport::TestServer home;
  Configure(credentials);
  const CountingRelay relay(UpstreamPort(peer));
  const std::string dsn = RelayDataSource(peer, relay.Port());
  constexpr int64_t kRows = 1000;
  double trips = 0;
  for (auto _ : state) {
    try {
      const Drained drained = Drain(credentials, dsn, peer.dialect, table, 1, kRows, &relay);
      state.SetIterationTime(drained.seconds);
      trips = static_cast<double>(drained.roundTrips) / (kRows - 1);
    } catch (const platform::com::ComError& e) {
      state.SkipWithError(e.Description().c_str());
      return;
    }
  }
  state.counters["round_trips_per_row"] = trips;
}

// VELUMO_BENCH_TAKE_ROWS ("4000,16000"), else 4000 and 16000.
std::vector<int64_t> Backlogs() {
  const char* text = std::getenv("VELUMO_BENCH_TAKE_ROWS");
  if (text == nullptr || *text == '\0') return {4000, 16000};
  std::vector<int64_t> rows;
  for (const char* at = text; *at;) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at || value < 1 || value > 1000000) break;
    rows.push_back(value);
    at = *end == ',' ? end + 1 : end;
  }
  return rows;
}

const int kRegistered = [] {
  for (const char* database : {"SQLite", "PostgreSQL", "MariaDB"}) {
    for (const auto& [name, table] :
         {std::pair{"texts", Table::kTexts}, std::pair{"notifications", Table::kNotifications}}) {
      auto* take = benchmark::RegisterBenchmark(
          (std::string("Take_") + database + "_" + name).c_str(),
          [database, table = table](benchmark::State& state) { Take(state, database, table); });
      take->ArgNames({"readers", "rows"})
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
      for (int64_t rows : Backlogs())
        for (int64_t readers : {1, 2}) take->Args({readers, rows});
      if (std::string(database) == "SQLite") continue;
      benchmark::RegisterBenchmark((std::string("RoundTrips_") + database + "_" + name).c_str(),
                                   [database, table = table](benchmark::State& state) {
                                     RoundTrips(state, database, table);
                                   })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}();

}  // namespace
