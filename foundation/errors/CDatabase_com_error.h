#pragma once
// A database failure that travels as a COM error, so that COM methods can report it apart.
// It keeps the HRESULT and description of the COM error it was made from. It also tells
// whether the failure left the statement's outcome unknown (the connection failed while the
// statement ran, so it may have taken effect): callers must not simply run such a statement
// again when running it twice could duplicate or lose a row.

#include "platform/com/ComError.h"

class CDatabase_com_error : public platform::com::ComError {
 public:
  explicit CDatabase_com_error(const platform::com::ComError& error, bool outcomeUnknown = false)
      : platform::com::ComError(error), m_outcomeUnknown(outcomeUnknown) {}

  bool OutcomeUnknown() const { return m_outcomeUnknown; }

 private:
  bool m_outcomeUnknown;
};
