#pragma once
// A database failure that travels as a COM error, so that COM methods can report it apart.

#include "platform/com/ComError.h"

class CDatabase_com_error : public platform::com::ComError {
 public:
  explicit CDatabase_com_error(const platform::com::ComError& error)
      : platform::com::ComError(error) {}
};
