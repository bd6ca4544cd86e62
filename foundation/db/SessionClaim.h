#pragma once
// The mark that makes a database session one connection's own (PostgreSQL, MariaDB), and the
// session settings made with it.
//
// A connection pooler in transaction or statement mode hands one server session to several
// clients between their statements, and one client's statements to several sessions: what a
// session holds (a lock, a setting) then reaches other clients, and what a client holds is not
// where its next statement runs. The mark tells a statement that met its connection's session
// from one that did not: a random token in a variable of the session (PostgreSQL: the setting
// `velumo.connection`; MariaDB: the user variable `@velumo_connection`), which a session takes
// only when no connection marked it before. A pooler in session mode resets it as the client
// leaves (PgBouncer's DISCARD ALL); one that does not, or that shares sessions, keeps another
// connection's mark there: such a session is not claimed.
//
// Settings are made by the statement that marks the session, on a session it marked only, so
// that a session another connection marked never gets them: the database's idle-session
// time-out off (PostgreSQL 14 on: `idle_session_timeout = 0`; MariaDB: `wait_timeout` at its
// largest), so that the session is not ended while its client works outside the database
// (a handler of a taken row), and on request PostgreSQL's planning for kept statements
// (`plan_cache_mode = force_generic_plan`, `enable_seqscan = off`).
//
// Failures leave as CDatabase_com_error. Thread rules: those of the connection.

#include <cstdint>
#include <string>

#include "platform/db/Connection.h"

struct SessionClaim {
  bool ours = false;    // the session took this connection's mark (false: another's was there)
  std::string token;    // the mark: random, of this claim
  int64_t session = 0;  // the session's number: pg_backend_pid(), CONNECTION_ID()
  int64_t started = 0;  // PostgreSQL: when the session began, in microseconds since 1970
                        // (with its number, names it)
};

// Marks the session of `connection` (PostgreSQL or MariaDB) and makes the settings above;
// `planning`: PostgreSQL's planning settings too. One statement on PostgreSQL; on MariaDB one
// more for the setting, on a session it marked.
SessionClaim ClaimSession(platform::db::Connection& connection, bool planning);

// An expression for a statement's select list: 1 when the statement runs on the session that
// `token` marked, else 0. It binds one value, the token.
const char* OnClaimedSessionSql(platform::db::Dialect dialect);
