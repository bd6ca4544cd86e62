#pragma once
// A database failure that travels as a COM error, so that COM methods can report it apart.
// It keeps the HRESULT and description of the COM error it was made from. It also tells
// whether the failure left the statement's outcome unknown (the connection failed while the
// statement ran, so it may have taken effect): callers must not simply run such a statement
// again when running it twice could duplicate or lose a row. And it keeps the database's codes
// of its diagnostic (the SQLSTATE, empty when there was none, and the native number with the
// driver that gave it), so that callers can tell a statement refused for its values from a
// database that is not working.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/com/ComError.h"
#include "platform/db/ErrorCodes.h"

class CDatabase_com_error : public platform::com::ComError {
 public:
  explicit CDatabase_com_error(const platform::com::ComError& error, bool outcomeUnknown = false,
                               platform::db::ErrorCodes codes = {})
      : platform::com::ComError(error),
        m_outcomeUnknown(outcomeUnknown),
        m_codes(std::move(codes)) {}
  // An SQLSTATE without a native number.
  CDatabase_com_error(const platform::com::ComError& error, bool outcomeUnknown,
                      std::string sqlState)
      : CDatabase_com_error(error, outcomeUnknown, platform::db::ErrorCodes{std::move(sqlState)}) {}

  // The same failure, its outcome known or not as the caller has found.
  CDatabase_com_error WithOutcomeUnknown(bool unknown) const {
    CDatabase_com_error copy(*this);
    copy.m_outcomeUnknown = unknown;
    return copy;
  }

  bool OutcomeUnknown() const { return m_outcomeUnknown; }
  const std::string& SqlState() const { return m_codes.sqlState; }
  int32_t NativeError() const { return m_codes.nativeError; }
  const platform::db::ErrorCodes& Codes() const { return m_codes; }
  // A data exception (SQLSTATE class 22: a value too long for its column, a byte sequence the
  // database's encoding refuses, a number out of range): the statement can never take these
  // values, so running it again fails alike.
  bool IsDataError() const { return SqlState().size() == 5 && SqlState().starts_with("22"); }

  // Whom the database's codes blame for a refused statement (platform/db/ErrorCodes.h): the
  // row's values, the database whatever the values, or no one named. A failure whose outcome is
  // unknown is the database's (its link).
  using Blame = platform::db::Blame;
  Blame Blamed() const {
    return m_outcomeUnknown ? Blame::kDatabase : platform::db::BlameOf(m_codes);
  }

 private:
  bool m_outcomeUnknown;
  platform::db::ErrorCodes m_codes;
};
