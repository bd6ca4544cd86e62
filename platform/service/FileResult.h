#pragma once
// Inside the layer: the one mapping of a file step's errno to the Win32 codes of its results.

#include <string>

#include "platform/service/ServiceManager.h"

namespace platform::service {

// ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY (no space) or
// ERROR_GEN_FAILURE, with "<what>: <the system's text>".
Result ResultFromErrno(int error, const std::string& what);

}  // namespace platform::service
