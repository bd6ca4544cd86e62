#pragma once
// A database failure that travels as a COM error, so that COM methods can report it apart.
// It keeps the HRESULT and description of the COM error it was made from. It also tells
// whether the failure left the statement's outcome unknown (the connection failed while the
// statement ran, so it may have taken effect): callers must not simply run such a statement
// again when running it twice could duplicate or lose a row. And it keeps the SQLSTATE of the
// database's diagnostic (empty when there was none), so that callers can tell a statement
// refused for its values from a database that is not working.

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/ComError.h"

class CDatabase_com_error : public platform::com::ComError {
 public:
  explicit CDatabase_com_error(const platform::com::ComError& error, bool outcomeUnknown = false,
                               std::string sqlState = {})
      : platform::com::ComError(error),
        m_outcomeUnknown(outcomeUnknown),
        m_sqlState(std::move(sqlState)) {}

  bool OutcomeUnknown() const { return m_outcomeUnknown; }
  const std::string& SqlState() const { return m_sqlState; }
  // A data exception (SQLSTATE class 22: a value too long for its column, a byte sequence the
  // database's encoding refuses, a number out of range): the statement can never take these
  // values, so running it again fails alike.
  bool IsDataError() const { return m_sqlState.size() == 5 && m_sqlState.starts_with("22"); }

  // Whom the SQLSTATE's class blames for a refused statement (the classes of the SQL standard,
  // with PostgreSQL's, MySQL's and ODBC's own):
  // - kRow: the values broke a rule of the table (22 data exception, 23 integrity constraint,
  //   27 triggered data change violation, 44 check option violation): the same statement with
  //   other values runs.
  // - kDatabase: the statement cannot run now, whatever its values: the link (08, and any
  //   failure whose outcome is unknown or that has no SQLSTATE), a transaction rolled back to be
  //   run again (40: serialization failure, deadlock), a read-only or aborted transaction (25,
  //   2D, 3B, 0B), authorisation (28, 0L, 0P), the statement, a table or a right (0A, 24, 26,
  //   34, 3D, 3F, 42), resources (53), an object in use or locked (55), the operator (57:
  //   shutdown, cancel), the system (58, XX), the configuration (F0), the ODBC driver or its
  //   manager (HY other than HY000: HYT00 a time-out; IM).
  // - kUnknown: the class names no party: a driver's general error (HY000: SQLite's driver
  //   gives it for every failure but a constraint), a trigger's or a routine's own exception
  //   (P0: PostgreSQL's RAISE; 45: MySQL's SIGNAL; 09, 2F, 38, 39), a program limit (54: an
  //   index row too large for its values), any class not named here. Only the database can
  //   tell: ask it whether it runs the statement for no row.
  enum class Blame { kRow, kDatabase, kUnknown };
  Blame Blamed() const {
    if (m_outcomeUnknown || m_sqlState.size() != 5) return Blame::kDatabase;
    const std::string_view state = m_sqlState;
    const std::string_view cls = state.substr(0, 2);
    for (const char* row : {"22", "23", "27", "44"}) {
      if (cls == row) return Blame::kRow;
    }
    if (state == "HY000") return Blame::kUnknown;
    for (const char* database :
         {"08", "0A", "0B", "0L", "0P", "24", "25", "26", "28", "2D", "34", "3B",
          "3D", "3F", "40", "42", "53", "55", "57", "58", "F0", "HY", "IM", "XX"}) {
      if (cls == database) return Blame::kDatabase;
    }
    return Blame::kUnknown;
  }

 private:
  bool m_outcomeUnknown;
  std::string m_sqlState;
};
