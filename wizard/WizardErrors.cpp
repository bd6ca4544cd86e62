/*
 * Turns failures in the wizard into texts a user can act on. Work is either run under a catch that
 * shows the error at once, or its exception is kept and shown later. Two further helpers just
 * return text, advice for a server message and the result of a write probe, and an empty string
 * means there is nothing to add.
 */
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
    // Must stay inside the catch block: it is given no exception and works on the one being
    // handled.
    ShowCurrentError(function);
    return false;
  }
}

void ShowFailure(const std::exception_ptr& failure, const std::string& function) {
  ShowErrorMessageBox(ErrorBoxMessage(failure), function);
}

// The first match wins, so a message with "Access denied" gets no advice even if it also contains
// a later text.
std::string ServerProblemAdvice(const std::string& message) {
  const auto has = [&](const char* text) { return message.find(text) != std::string::npos; };
  if (has("Access denied")) return std::string();  // the refusal names the group to join
  if (has("Could not connect to Velumo Server on local machine"))
    return "Velumo Server is not installed on this machine: install the velumo package, then "
           "press Back and Next.";
  if (has("Could not connect to service control manager"))
    return "Neither systemd nor the system bus answers: start the system bus, then press Back "
           "and Next.";
  if (has("administrator privileges required"))
    return "Only root and the members of the group velumoadm may start Velumo: run the wizard "
           "as one of them (sudo velumo-setup-wizard).";
  return "Check that the Velumo Server can start (systemctl status velumo-server; journalctl -u "
         "velumo-server), then press Back and Next.";
}

std::string ConfigurationWriteProblem() {
  namespace reg = platform::registry;
  HKEY key = nullptr;
  // Asking for write access is the probe itself. As a side effect, the key is created if it did
  // not exist.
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
