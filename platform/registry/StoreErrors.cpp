/*
 * Turns a store error code into words for a person, and words the advice for a refused write.
 */
#include "platform/registry/StoreErrors.h"

#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

namespace platform::registry {

std::string DescribeStoreError(DWORD code) {
  std::string why;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      // Returns here and so skips the detail added at the end.
      return "not found";
    case ERROR_ACCESS_DENIED:
      why = "access denied";
      break;
    case ERROR_INVALID_PARAMETER:
      why = "invalid name or data";
      break;
    case ERROR_SHARING_VIOLATION:
      why = "the store stayed busy";
      break;
    default:
      why = "error " + std::to_string(code);
      break;
  }
  const std::string detail = LastErrorText();
  // Code 1234 without a detail gives "error 1234"; with the detail "disk" it gives "error 1234
  // (disk)".
  return detail.empty() ? why : why + " (" + detail + ")";
}

std::string WriteRefusedAdvice() {
  const std::string group = platform::paths::kAdministratorsGroup;
  return "only root and the members of the group " + group +
         " may change the configuration; to let a user change it, add the user to the group " +
         group;
}

}  // namespace platform::registry
