/*
 * Runs a statement in a loop of attempts and sorts each failure by whether the statement may
 * already have taken effect. The public methods all lead to Execute, which asks the dispensor for
 * its connection at each attempt, because the one used before may have been closed meanwhile.
 * Failed results are turned into exceptions, so driver errors and exceptions from the hook pass
 * through the same handlers. When the outcome is unknown and the rule has a check query,
 * CheckOutcome decides between success and another run.
 */
#include "foundation/db/CDatabaseQueryExecuter.h"

#include <cctype>

#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"

namespace {

using platform::com::ComError;

// A statement that only reads: running it again cannot change a row.
bool IsQuery(const std::string& sql) {
  // Leading blanks and opening parentheses are skipped, so "(SELECT 1)" counts as a query. A
  // statement that begins with WITH or a comment does not, and falls under the caller's rule.
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) {
    ++i;
  }
  static const char kSelect[] = "select";
  // sizeof counts the terminating zero, giving 7, so k runs from 0 to 5 over the six letters.
  for (size_t k = 0; k + 1 < sizeof kSelect; ++k, ++i) {
    if (i >= sql.size() || std::tolower(static_cast<unsigned char>(sql[i])) != kSelect[k]) {
      return false;
    }
  }
  // The word must end here: "SELECT*" passes, "selection" does not.
  return i >= sql.size() || !std::isalnum(static_cast<unsigned char>(sql[i]));
}

[[noreturn]] void ThrowDatabaseError(const platform::db::Connection& connection, HRESULT hr) {
  const platform::db::Error& error = connection.LastError();
  throw CDatabase_com_error(ComError(hr, error.description), error.outcomeUnknown, error.Codes());
}

}  // namespace

CDatabaseQueryExecuter::CDatabaseQueryExecuter(CDBConnectionDispensor* dispensor, AttemptHook hook)
    : m_dispensor(dispensor), m_hook(std::move(hook)) {}

CDatabaseQueryExecuter::~CDatabaseQueryExecuter() = default;

// The old session may be dead, so it is closed before the check. The connection opened here stays
// with the dispensor, and the next attempt can use it.
int32_t CDatabaseQueryExecuter::CheckOutcome(const RepeatRule& rule) {
  m_dispensor->CloseConnection();
  platform::db::Connection& connection = *m_dispensor->GetConnection();
  std::unique_ptr<platform::db::Recordset> rows;
  int64_t ignored = 0;
  const HRESULT hr = connection.Execute(rule.checkSql, rule.checkParams, &ignored, &rows);
  if (FAILED(hr)) ThrowDatabaseError(connection, hr);
  // No row, no field or a null value counts as 0, which Execute reads as "did not take effect" and
  // answers with another run. The check query must therefore return its count in the first field.
  if (!rows || rows->IsEOF() || rows->FieldNames().empty()) return 0;
  const auto count = rows->Field(rows->FieldNames().front())->ToInteger();
  return count ? static_cast<int32_t>(*count) : 0;
}

void CDatabaseQueryExecuter::ExecuteSQL(RecordsetPtr& recordset, const std::string& sql,
                                        const platform::db::Params& params,
                                        int32_t& recordsAffected, int32_t options, int32_t expected,
                                        int attempts) {
  ExecuteSQL(recordset, sql, params, recordsAffected, options, expected, attempts, RepeatRule{});
}

void CDatabaseQueryExecuter::ExecuteSQL(RecordsetPtr& recordset, const std::string& sql,
                                        const platform::db::Params& params,
                                        int32_t& recordsAffected, int32_t options, int32_t expected,
                                        int attempts, const RepeatRule& rule) {
  Execute(recordset, sql, params, recordsAffected, options, expected, attempts, rule, true);
}

void CDatabaseQueryExecuter::ExecuteSQLOnce(RecordsetPtr& recordset, const std::string& sql,
                                            const platform::db::Params& params,
                                            int32_t& recordsAffected, int32_t options,
                                            int32_t expected, const RepeatRule& rule) {
  // The single attempt is also the last one; false keeps it from reopening the connection, so it
  // stays on the session of the preceding read.
  Execute(recordset, sql, params, recordsAffected, options, expected, 1, rule, false);
}

// The recordset is assigned only at the end, so an exception leaves the caller's value as it was.
// recordsAffected is written before the count is compared and so changes even when a mismatch is
// thrown.
void CDatabaseQueryExecuter::Execute(RecordsetPtr& recordset, const std::string& sql,
                                     const platform::db::Params& params, int32_t& recordsAffected,
                                     int32_t options, int32_t expected, int attempts,
                                     const RepeatRule& rule, bool reopenLast) {
  // A failure to open is not retried.
  m_dispensor->GetConnection();
  RecordsetPtr result;
  // kNoRecords is 129, and 129 & 128 is not 0, so no rows are asked for; kQuery is 1, which gives
  // 0, and rows are wanted.
  const bool wantRows = (options & adExecuteNoRecords) == 0;
  const bool repeatable = IsQuery(sql) || rule.kind == RepeatRule::kRepeatable;
  bool succeeded = false;
  for (int attempt = 1; attempt <= attempts && !succeeded; ++attempt) {
    const bool last = attempt == attempts;
    if (last && reopenLast) {
      // The last attempt always runs on a newly opened connection; a failure to reopen is
      // not caught here.
      m_dispensor->CloseConnection();
      m_dispensor->GetConnection();
    }
    int64_t count = 0;
    bool tookEffect = false;  // known to have taken effect although its reply was lost
    try {
      platform::db::Connection& connection = *m_dispensor->GetConnection();
      std::unique_ptr<platform::db::Recordset> rows;
      const HRESULT hr = connection.Execute(sql, params, &count, wantRows ? &rows : nullptr);
      // The hook runs before hr is examined, so it sees refused statements too, and what it throws
      // is handled like a failure of the statement.
      if (m_hook) m_hook(attempt);
      if (FAILED(hr)) ThrowDatabaseError(connection, hr);
      result = rows ? RecordsetPtr(std::move(rows)) : nullptr;
    } catch (const CDatabase_com_error& e) {
      if (e.OutcomeUnknown() && !repeatable) {
        if (rule.kind != RepeatRule::kCheckFirst) {
          m_dispensor->CloseConnection();  // see the header: no dead session is used again
          throw e.WithOutcomeUnknown(true);
        }
        // Ask the database whether the run took effect before running it again.
        int32_t took = 0;
        try {
          took = CheckOutcome(rule);
        } catch (...) {
          m_dispensor->CloseConnection();
          throw e.WithOutcomeUnknown(true);
        }
        // The check has shown that nothing was done, but no attempt is left: the error goes out
        // with the unknown mark cleared.
        if (took == 0 && last) throw e.WithOutcomeUnknown(false);
        if (took == 0) continue;  // it did not: running it again is safe
        // The number from the check replaces the lost count and is compared with expected like any
        // other. An insert expecting 1 whose check returns 1 ends as a success with
        // recordsAffected 1 and no rows.
        count = took;
        tookEffect = true;
        result = nullptr;
      } else {
        if (!last) continue;
        if (e.OutcomeUnknown()) m_dispensor->CloseConnection();
        throw;
      }
    } catch (const ComError& e) {
      if (last) throw CDatabase_com_error(e);
      continue;
    } catch (...) {
      if (last) throw;
      continue;
    }
    recordsAffected = static_cast<int32_t>(count);
    if (expected != -1 && recordsAffected != expected) {
      // Thrown and caught on the spot: the error is either converted for the caller or dropped in
      // favour of the next attempt.
      try {
        ThrowCOMError(E_FAIL, "Query '" + sql + "' affected " + std::to_string(recordsAffected) +
                                  " rows, expected " + std::to_string(expected) + " rows");
      } catch (const ComError& mismatch) {
        // A statement that has taken effect is not run again.
        if (last || tookEffect) throw CDatabase_com_error(mismatch);
      }
      continue;
    }
    succeeded = true;
  }
  // The last attempt either succeeds or throws, so null for lack of success arises only when
  // attempts is 0 or less and the loop never ran.
  recordset = succeeded ? result : nullptr;
}
