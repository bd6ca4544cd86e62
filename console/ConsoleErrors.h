#pragma once
// The console's error boxes and the text rules of its error handlers.
//
// Threads: the user-interface thread only.

#include <exception>
#include <string>

#include "platform/ipc/Status.h"

// "An error has occured\n\n" + message [+ "\n\nFunction: " + function], caption
// "<event source> - Error Occurred", an OK button and no owner.
void ShowErrorMessageBox(const std::string& message, const std::string& function);

// The message of a caught failure: a COM error's description (or "Error Occurred (No
// description available)") with "\n\n(<HRESULT as signed decimal>)" unless it is E_FAIL; a
// standard exception's text (or the same fallback); anything else "Unrecognised Exception
// occurred".
std::string ErrorBoxMessage(const std::exception_ptr& failure);

// A failed bus call as a COM error (its HRESULT and description), for the catch that handles
// it: the console's pages test no call's status in place.
void CheckCall(const platform::ipc::Status& status);

// Inside a catch block: shows the current failure in the error box.
void ShowCurrentError(const std::string& function);

// "<text> ( Last Error = <errno> )", caption "Setup Error", error icon. errno is read first.
void ReportSetupError(const std::string& text);

// The machine's host name (at most 15 characters, as the design's buffer holds); on failure
// out is emptied, the setup-error box shows "Could not get computer name" and false comes back.
bool GetLocalComputerName(std::string& out);

// Inside a catch block: writes the current failure to the event log under `function` with the
// writer of its kind; nothing is shown.
void LogCurrentError(const std::string& function);
