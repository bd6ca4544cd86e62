#pragma once
// Runs one SQL statement on a dispensor's connection with a bounded number of attempts; the
// last attempt always runs on a newly opened connection. It can insist on an exact number of
// affected rows. Every failure leaves as CDatabase_com_error.
//
// Values from outside reach the statement only as bound parameters ('?' markers).
//
// Repeating: after a failure that left nothing done (a refused statement, a wrong row count)
// the statement runs again, up to the number of attempts. After a failure that left the
// outcome unknown (the link failed while the statement ran) a statement is run again only
// when that cannot duplicate or lose a row: a SELECT always; another statement only by the
// caller's RepeatRule: kRepeatable (running it twice has the effect of running it once, as an
// UPDATE that sets fixed values of one row), or a check query that tells whether the first
// run took effect. Otherwise the error is thrown at once with OutcomeUnknown() set.
// A failure that leaves the outcome unknown closes the connection as it is thrown (the link
// failed, or the statement was cut off): the next statement opens a new one, so a session the
// database ended is never used again (each statement on it failed the same way).
//
// Thread rules: one thread at a time, like the dispensor it uses (not owned).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/db/CDBConnectionDispensor.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"

// The rows of a statement; null when it returned none. Shared like an ADO record set.
using RecordsetPtr = std::shared_ptr<platform::db::Recordset>;

class CDatabaseQueryExecuter {
 public:
  // ADO command options as callers pass them.
  static constexpr int32_t adCmdText = 1;
  static constexpr int32_t adExecuteNoRecords = 0x80;
  static constexpr int32_t kQuery = adCmdText;                           // returns rows
  static constexpr int32_t kNoRecords = adCmdText | adExecuteNoRecords;  // 129

  // What may be done after an attempt whose outcome is unknown (see above).
  struct RepeatRule {
    enum Kind { kQueriesOnly, kRepeatable, kCheckFirst } kind = kQueriesOnly;
    // kCheckFirst: a query whose first field of the first row is the number of rows the
    // statement affected when it took effect (0 when it did not), as
    // "SELECT COUNT(*) FROM T WHERE Id=? AND PhoneNumber=? ..." for a single-row insert.
    std::string checkSql;
    platform::db::Params checkParams;

    static RepeatRule Repeatable() { return {kRepeatable, {}, {}}; }
    static RepeatRule CheckFirst(std::string sql, platform::db::Params params) {
      return {kCheckFirst, std::move(sql), std::move(params)};
    }
  };

  // Called after each execution with the attempt number, before its result is used; a test
  // throws from it the failures no peer can produce on demand (a reply lost after a commit).
  using AttemptHook = std::function<void(int attempt)>;

  explicit CDatabaseQueryExecuter(CDBConnectionDispensor* dispensor, AttemptHook hook = {});
  virtual ~CDatabaseQueryExecuter();

  // Runs sql with params bound. expected -1 accepts any count; attempts 0 runs nothing and
  // gives a null recordset. The count of the successful attempt is stored in recordsAffected
  // (-1 for a statement returning rows); the recordset is null with adExecuteNoRecords.
  // Throws CDatabase_com_error: the opening failure of the first GetConnection at once, else
  // the failure of the last attempt, a count mismatch with E_FAIL and
  // "Query '<sql>' affected <n> rows, expected <m> rows".
  void ExecuteSQL(RecordsetPtr& recordset, const std::string& sql,
                  const platform::db::Params& params, int32_t& recordsAffected, int32_t options,
                  int32_t expected, int attempts, const RepeatRule& rule);
  // The same with the default rule: after an unknown outcome only a SELECT runs again.
  void ExecuteSQL(RecordsetPtr& recordset, const std::string& sql,
                  const platform::db::Params& params, int32_t& recordsAffected, int32_t options,
                  int32_t expected, int attempts);

  // One attempt on the connection as it is (opened when closed), with the rule for an unknown
  // outcome as above: for a statement that must follow a read on the same connection at once.
  void ExecuteSQLOnce(RecordsetPtr& recordset, const std::string& sql,
                      const platform::db::Params& params, int32_t& recordsAffected, int32_t options,
                      int32_t expected, const RepeatRule& rule);

  CDBConnectionDispensor* GetDispensor() const { return m_dispensor; }

 private:
  void Execute(RecordsetPtr& recordset, const std::string& sql, const platform::db::Params& params,
               int32_t& recordsAffected, int32_t options, int32_t expected, int attempts,
               const RepeatRule& rule, bool reopenLast);
  // Runs the check of an unknown outcome on a new connection; the number of rows the
  // statement affected (0: it did not take effect). Throws when the check cannot run.
  int32_t CheckOutcome(const RepeatRule& rule);

  CDBConnectionDispensor* m_dispensor;
  AttemptHook m_hook;
};
