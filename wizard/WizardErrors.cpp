#include "wizard/WizardErrors.h"

#include "console/ConsoleErrors.h"
#include "foundation/errors/ErrorReporting.h"

bool Guarded(const std::string& function, const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    ShowCurrentError(function);
    return false;
  }
}

void Check(const platform::ipc::Status& status) {
  if (!status.Ok()) ThrowCOMError(status.hr, status.description);
}
