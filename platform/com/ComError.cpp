/*
 * Formats an HRESULT as text and keeps one optional ErrorInfo per thread, which SetErrorInfo
 * replaces and TakeErrorInfo hands over once.
 */
#include "platform/com/ComError.h"

#include <cstdio>

#include "platform/com/ErrorInfo.h"

namespace platform::com {

std::string ComError::ErrorMessage() const {
  char text[40];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(m_hr));
  return text;
}

namespace {
thread_local std::optional<ErrorInfo> t_errorInfo;
}

void SetErrorInfo(ErrorInfo info) { t_errorInfo = std::move(info); }

std::optional<ErrorInfo> TakeErrorInfo() {
  std::optional<ErrorInfo> info = std::move(t_errorInfo);
  // A moved-from optional still holds a value, so without the reset a second take would return a
  // moved-from ErrorInfo.
  t_errorInfo.reset();
  return info;
}

void ClearErrorInfo() { t_errorInfo.reset(); }

}  // namespace platform::com
