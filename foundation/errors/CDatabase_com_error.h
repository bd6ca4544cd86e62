#pragma once
// A database failure that travels as a COM error, so that COM methods can report it apart.
// It keeps the HRESULT and description of the COM error it was made from. It also tells
// whether the failure left the statement's outcome unknown (the connection failed while the
// statement ran, so it may have taken effect): callers must not simply run such a statement
// again when running it twice could duplicate or lose a row. And it keeps the SQLSTATE of the
// database's diagnostic (empty when there was none), so that callers can tell a statement
// refused for its values from a database that is not working.

#include <string>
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

 private:
  bool m_outcomeUnknown;
  std::string m_sqlState;
};
