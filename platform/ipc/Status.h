#pragma once
// The outcome of a bus operation in the callers' terms: an HRESULT and a description.
// Between processes the HRESULT travels as the D-Bus error name and the description as the
// error message; ErrorNameFromHResult and HResultFromErrorName are the one mapping.

#include <string>
#include <string_view>

#include "platform/com/HResult.h"

namespace platform::ipc {

struct Status {
  HRESULT hr = S_OK;
  std::string description;  // UTF-8; empty on success
  // The D-Bus error name as received, for peers that are not ours (the service manager's
  // "org.freedesktop.systemd1.NoSuchUnit"); empty on success and for local failures.
  std::string errorName;

  bool Ok() const { return SUCCEEDED(hr); }
  static Status Failure(HRESULT hr, std::string description) {
    return Status{hr, std::move(description), {}};
  }
};

// Prefix of the error names that carry an HRESULT.
inline constexpr std::string_view kErrorNamePrefix = "com.korrinth.Velumo.Error.";

// "com.korrinth.Velumo.Error.AccessDenied" for E_ACCESSDENIED and the other common codes by
// name, "com.korrinth.Velumo.Error.HResult_80070002" for any other failure code.
std::string ErrorNameFromHResult(HRESULT hr);
// The inverse, plus the bus's own errors (org.freedesktop.DBus.Error.*): access denied,
// invalid arguments, unknown method, no owner of the name, no reply, time-out. Anything else
// is E_FAIL.
HRESULT HResultFromErrorName(std::string_view name);

// Win32 code of a bus name that another connection already owns.
inline constexpr DWORD kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS

}  // namespace platform::ipc
