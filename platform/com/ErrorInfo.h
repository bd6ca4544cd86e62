#pragma once
// Per-thread error information: what a failing method leaves for its caller to read, as
// SetErrorInfo/GetErrorInfo do. One per thread and per process (this library is shared).

#include <optional>
#include <string>

namespace platform::com {

struct ErrorInfo {
  std::string description;  // UTF-8
  std::string source;       // the class that raised it
  std::string interfaceName;
};

void SetErrorInfo(ErrorInfo info);
// Takes the thread's error information; afterwards the thread has none.
std::optional<ErrorInfo> TakeErrorInfo();
void ClearErrorInfo();

}  // namespace platform::com
