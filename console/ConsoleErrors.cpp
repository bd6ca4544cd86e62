/*
 * Turns failures into the texts of the console's error boxes. CheckCall makes a failed bus status
 * a COM error, so one catch block handles it like a thrown one; ErrorBoxMessage then rethrows the
 * failure to find its type. ShowCurrentError and LogCurrentError need a current exception and so
 * work only within a catch block.
 */
#include "console/ConsoleErrors.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"
#include "platform/ui/MessageBoxes.h"

namespace {
constexpr const char* kNoDescription = "Error Occurred (No description available)";
}

void ShowErrorMessageBox(const std::string& message, const std::string& function) {
  std::string text = "An error has occured\n\n" + message;
  if (!function.empty()) text += "\n\nFunction: " + function;
  platform::ui::ShowMessage(nullptr, text, GetEventSourceName() + " - Error Occurred",
                            platform::ui::MessageIcon::Error);
}

std::string ErrorBoxMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::com::ComError& e) {
    std::string text = e.Description().empty() ? kNoDescription : e.Description();
    // E_ACCESSDENIED, 0x80070005, adds "(-2147024891)"; E_FAIL would tell the reader nothing more.
    if (e.Error() != E_FAIL)
      text += "\n\n(" + std::to_string(static_cast<int32_t>(e.Error())) + ")";
    return text;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? kNoDescription : what;
  } catch (...) {
    return "Unrecognised Exception occurred";
  }
}

void CheckCall(const platform::ipc::Status& status) {
  if (!status.Ok()) ThrowCOMError(status.hr, status.description);
}

void ShowCurrentError(const std::string& function) {
  ShowErrorMessageBox(ErrorBoxMessage(std::current_exception()), function);
}

void ReportSetupError(const std::string& text) {
  // Building the text below may change errno.
  const int lastError = errno;
  platform::ui::ShowMessage(nullptr, text + " ( Last Error = " + std::to_string(lastError) + " )",
                            "Setup Error", platform::ui::MessageIcon::Error);
}

bool GetLocalComputerName(std::string& out) {
  out.clear();
  char name[HOST_NAME_MAX + 1] = {};
  // One zero byte is held back, as gethostname need not terminate a name it cuts off.
  if (gethostname(name, sizeof name - 1) != 0) {
    ReportSetupError("Could not get computer name");
    return false;
  }
  out = name;
  return true;
}

void LogCurrentError(const std::string& function) {
  // The bare throw hands the current exception to the ladder's handlers.
  CallWithEventLogLadder(function, [] { throw; });
}
