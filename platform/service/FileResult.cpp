/*
 * Turns the errno of a failed file step into a Win32 result, counting a read-only file system as
 * denied access and unlisted errors as a general failure.
 */
#include "platform/service/FileResult.h"

#include <cerrno>
#include <cstring>

namespace platform::service {

Result ResultFromErrno(int error, const std::string& what) {
  DWORD code = ERROR_GEN_FAILURE;
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      code = ERROR_ACCESS_DENIED;
      break;
    case ENOENT:
      code = ERROR_PATH_NOT_FOUND;
      break;
    case ENOSPC:
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    default:
      break;
  }
  return Result{code, what + ": " + std::strerror(error)};
}

}  // namespace platform::service
