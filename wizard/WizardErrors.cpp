#include "wizard/WizardErrors.h"

#include "console/ConsoleErrors.h"
#include "foundation/config/CConfigVelumo.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/registry/Registry.h"

bool Guarded(const std::string& function, const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    ShowCurrentError(function);
    return false;
  }
}

void ShowFailure(const std::exception_ptr& failure, const std::string& function) {
  ShowErrorMessageBox(ErrorBoxMessage(failure), function);
}

std::string ConfigurationWriteProblem() {
  namespace reg = platform::registry;
  HKEY key = nullptr;
  const DWORD error =
      reg::CreateKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_WRITE, &key);
  if (error == ERROR_SUCCESS) {
    reg::CloseKey(key);
    return std::string();
  }
  std::string reason = reg::LastErrorText();
  if (reason.empty())
    reason = error == ERROR_ACCESS_DENIED ? "access denied" : "error " + std::to_string(error);
  return "The Velumo Setup Wizard cannot change the Velumo configuration (" + reason +
         ").\n\nOnly root and the members of the group velumoadm may change it: run the wizard as "
         "one "
         "of them, for example with \"sudo velumo-setup-wizard\".";
}
