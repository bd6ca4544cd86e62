#include "foundation/db/SessionClaim.h"

#include <cstdio>
#include <memory>
#include <random>

#include "foundation/errors/CDatabase_com_error.h"

namespace {

using platform::db::Connection;
using platform::db::Dialect;
using platform::db::Params;

// 128 random bits as 32 hexadecimal digits: no two connections' marks meet.
std::string NewToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    token += digits;
  }
  return token;
}

std::unique_ptr<platform::db::Recordset> Run(Connection& connection, const std::string& sql,
                                             const Params& params) {
  std::unique_ptr<platform::db::Recordset> rows;
  int64_t affected = 0;
  const HRESULT hr = connection.Execute(sql, params, &affected, &rows);
  if (FAILED(hr)) {
    const platform::db::Error& error = connection.LastError();
    throw CDatabase_com_error(platform::com::ComError(hr, error.description), error.outcomeUnknown,
                              error.Codes());
  }
  return rows;
}

std::string Text(const platform::db::Recordset& rows, const char* name) {
  const platform::db::Value* value = rows.Field(name);
  return value ? value->ToText().value_or("") : "";
}

int64_t Integer(const platform::db::Recordset& rows, const char* name) {
  const platform::db::Value* value = rows.Field(name);
  return value ? value->ToInteger().value_or(0) : 0;
}

// The session keeps the token already there, and takes this one where none is (a new session,
// or one a pooler reset: RESET ALL leaves an empty text). The settings are made in the same
// statement, where the token taken is this one. The token stands in the text (32 hexadecimal
// digits of ours): a statement without values is not kept prepared, and a pooler that gives a
// kept statement's preparation and its run to two sessions fails the run ("prepared statement
// ... does not exist") where the claim must tell.
std::string PostgreSQLClaim(const std::string& token, bool planning) {
  std::string settings =
      "COALESCE(CASE WHEN current_setting('server_version_num')::int >= 140000 THEN "
      "set_config('idle_session_timeout', '0', false) END, '')";
  if (planning) {
    // A kept statement is planned once for any values, and that plan used whatever the table
    // has grown to since: one made while a table was small (or analysed while it was) would
    // read the grown table whole at every run, so no sequential scan where an index serves.
    // Left to choose, the server plans a statement for each call's values whenever that looks
    // cheaper than the plan for any values, which it can judge so after every analysis: each
    // call then pays a planning of its own.
    settings +=
        " || set_config('enable_seqscan', 'off', false) || set_config('plan_cache_mode', "
        "'force_generic_plan', false)";
  }
  return "SELECT c.Holder AS Holder, pg_backend_pid() AS Session, (SELECT CAST(EXTRACT(EPOCH FROM "
         "backend_start) * 1000000 AS bigint) FROM pg_stat_activity WHERE pid = pg_backend_pid()) "
         "AS Started, CASE WHEN "
         "c.Holder = '" +
         token + "' THEN " + settings +
         " END AS Settings FROM (SELECT set_config('velumo.connection', CASE WHEN "
         "COALESCE(current_setting('velumo.connection', true), '') = '' THEN '" +
         token +
         "' ELSE "
         "current_setting('velumo.connection', true) END, false) AS Holder) c";
}

}  // namespace

SessionClaim ClaimSession(Connection& connection, bool planning) {
  SessionClaim claim;
  claim.token = NewToken();
  const Dialect dialect = connection.GetDialect();
  std::unique_ptr<platform::db::Recordset> rows;
  if (dialect == Dialect::PostgreSQL) {
    rows = Run(connection, PostgreSQLClaim(claim.token, planning), {});
  } else if (dialect == Dialect::MySQL) {
    rows = Run(connection,
               "SELECT CONNECTION_ID() AS Session, CAST(@velumo_connection := "
               "IF(COALESCE(@velumo_connection, '') = '', '" +
                   claim.token + "', @velumo_connection) AS CHAR) AS Holder",
               {});
  } else {
    return claim;
  }
  if (!rows || rows->IsEOF()) {
    throw CDatabase_com_error(
        platform::com::ComError(E_FAIL, "The database did not answer the claim of its session"));
  }
  claim.ours = Text(*rows, "Holder") == claim.token;
  claim.session = Integer(*rows, "Session");
  claim.started = Integer(*rows, "Started");
  // The largest wait_timeout MariaDB takes (a year).
  if (claim.ours && dialect == Dialect::MySQL) {
    Run(connection, "SET SESSION wait_timeout = 31536000", {});
  }
  return claim;
}

const char* OnClaimedSessionSql(Dialect dialect) {
  return dialect == Dialect::MySQL
             ? "IF(COALESCE(@velumo_connection = ?, 0), 1, 0)"
             : "CASE WHEN current_setting('velumo.connection', true) = ? THEN 1 ELSE 0 END";
}
