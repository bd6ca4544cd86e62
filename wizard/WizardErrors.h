#pragma once
// The wizard's error handling: work run guarded shows a failure in the error box with the
// handler's function name and answers false.

#include <exception>
#include <functional>
#include <string>

// Every call of the window's thread to the server waits at most this long.
inline constexpr int kWizardCallTimeoutMs = 5000;

bool Guarded(const std::string& function, const std::function<void()>& work);
// Shows a failure caught elsewhere (on a poll's worker) in the error box, as Guarded would.
void ShowFailure(const std::exception_ptr& failure, const std::string& function);

// What to do about a failure to reach or start the server, by its text (the texts of
// client/CVelumoServerConnection.h); a general hint for any other.
std::string ServerProblemAdvice(const std::string& message);

// Empty when this process may write the product's configuration; otherwise what the wizard
// tells the user before it ends: the reason and who may run it.
std::string ConfigurationWriteProblem();
