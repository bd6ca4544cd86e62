#pragma once
// Test support for the database peers that scripts/peers/databases.sh starts: the data source
// of each peer, the credentials, and table names no other test process uses.

#include <ostream>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"

namespace platform::db::testing {

struct Peer {
  const char* name;         // test parameter name
  const char* dsnVariable;  // the peers.env key naming its data source
  Dialect dialect;
};

inline constexpr Peer kPeers[] = {
    {"SQLite", "VELUMO_DSN_SQLITE", Dialect::SQLite},
    {"PostgreSQL", "VELUMO_DSN_POSTGRESQL", Dialect::PostgreSQL},
    {"MariaDB", "VELUMO_DSN_MARIADB", Dialect::MySQL},
};

// The MariaDB database as a server without strict mode runs it: a value out of its column's
// range is stored cut to it instead of refused. For the code that relies on a refusal there.
inline constexpr Peer kMariaDBNonStrict = {"MariaDBNonStrict", "VELUMO_DSN_MARIADB_NON_STRICT",
                                           Dialect::MySQL};

// Names the parameter in test output.
inline void PrintTo(const Peer& peer, std::ostream* os) { *os << peer.name; }

struct Credentials {
  std::string dsn;
  std::string user;
  std::string password;
};

// Reads $VELUMO_TEST_DB_DIR/peers.env once and puts its values into the environment (so that
// ODBCSYSINI points at the private ini folder). Returns the reason when that fails.
std::string LoadPeers();

// The data source, user and password of a peer; throws std::runtime_error naming what is
// missing (no peers.env, or the peer was not started).
Credentials PeerCredentials(const Peer& peer);

// A table name unique to this process and call ("t<pid>_<n>_<suffix>").
std::string UniqueTableName(std::string_view suffix);

// Runs a statement that must succeed; throws std::runtime_error with the driver's text.
void MustExecute(Connection& connection, std::string_view sql, const Params& params = {});

// Creates a table with the columns of the outgoing queue (Id primary key, Type, PhoneNumber,
// Data, Handset, Status, RetryCount, MessageRef, SourceType, SourceId, SourceName) and fills it
// with `rows` pending jobs (Id 1..rows, Status 0, Handset 0). Throws std::runtime_error.
void CreateOutgoingTable(Connection& connection, const std::string& table, int rows);

}  // namespace platform::db::testing
