#pragma once
// The three catch ladders that stand at the top of worker threads, poll loops, device
// operations and COM methods, and the throttle that keeps a failing loop from flooding the
// event log (a failure that lasts: LastingFailureThrottle). Handlers run from the most derived
// kind to the base.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"

class CLogFile;

// The event-log text of the failure being handled, as the event-log ladder writes it: the
// reporter of its kind, in the ladder's order. Call only inside a catch block.
inline std::string CurrentEventLogText(const std::string& function) {
  try {
    throw;
  } catch (const platform::com::ComError& e) {
    return EventLogCOMExceptionText(e, function);
  } catch (const CCommsException& e) {
    return EventLogExceptionText(e, function, "Comms");
  } catch (const CProtocolException& e) {
    return EventLogExceptionText(e, function, "Protocol");
  } catch (const CTAPIException& e) {
    return EventLogExceptionText(e, function, "TAPI");
  } catch (const CGeneralException& e) {
    return EventLogExceptionText(e, function, "General");
  } catch (const std::exception& e) {
    return EventLogSTLExceptionText(e, function);
  } catch (...) {
    return EventLogUnrecognisedExceptionText(function);
  }
}

// Event-log ladder: runs `body`; a COM error, Comms, Protocol, TAPI or General exception, a
// standard or any other exception is reported to the event log under `function` as an error
// (CurrentEventLogText). Answers true when the body completed; work goes on after a report.
template <class Body>
bool CallWithEventLogLadder(const std::string& function, Body&& body) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, CurrentEventLogText(function), GetEventSourceName());
  }
  return false;
}

// Log-file ladder: the same order, each failure written as an "EX: " line to `log` (which may
// be null) and then rethrown unchanged. Answers what the body answers.
template <class Body>
decltype(auto) CallWithLogFileLadder(CLogFile* log, const std::string& function, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const platform::com::ComError& e) {
    WriteToLogCOMException(e, function, log);
    throw;
  } catch (const CCommsException& e) {
    WriteToLogCommsException(e, function, log);
    throw;
  } catch (const CProtocolException& e) {
    WriteToLogProtocolException(e, function, log);
    throw;
  } catch (const CTAPIException& e) {
    WriteToLogTAPIException(e, function, log);
    throw;
  } catch (const CGeneralException& e) {
    WriteToLogGeneralException(e, function, log);
    throw;
  } catch (const std::exception& e) {
    WriteToLogSTLException(e, function, log);
    throw;
  } catch (...) {
    WriteToLogUnrecogniedException(function, log);
    throw;
  }
}

// The COM-method answer of the failure being handled: E_FAIL, or the error's own HRESULT for
// database and COM errors, and the method text; `description` is why alone, as a message names
// it. Call only inside a catch block.
struct ComMethodFailure {
  HRESULT hr;
  std::string text;
  std::string description;
};
inline ComMethodFailure CurrentComMethodFailure(const std::string& function) {
  const std::string head = " Exception raised\nFunction: " + function;
  const auto general = [&head](const char* kind, HRESULT hr, const std::string& description) {
    return ComMethodFailure{hr, kind + head + "\nDescription: " + description, description};
  };
  // A COM error without a description names its HRESULT.
  const auto why = [](const platform::com::ComError& e) {
    return e.Description().empty() ? e.ErrorMessage() : e.Description();
  };
  try {
    throw;
  } catch (const CSendOutcomeUnknownException& e) {
    // The plug-in contract's code: the host does not send the message again.
    return general("Comms", kSendOutcomeUnknownError, e.GetDescription());
  } catch (const CCommsException& e) {
    return general("Comms", E_FAIL, e.GetDescription());
  } catch (const CProtocolException& e) {
    return {E_FAIL,
            "Protocol" + head + "\nDescription: " + e.GetDescription() +
                "\nProtocol Error: " + std::to_string(e.GetProtocolError()),
            e.GetDescription()};
  } catch (const CTAPIException& e) {
    return general("TAPI", E_FAIL, e.GetDescription());
  } catch (const CGeneralException& e) {
    return general("General", E_FAIL, e.GetDescription());
  } catch (const CDatabase_com_error& e) {
    return {e.Error(), "Database" + head + "\nDescription: " + e.Description(), why(e)};
  } catch (const std::exception& e) {
    return general("Standard", E_FAIL, e.what());
  } catch (const platform::com::ComError& e) {
    return {e.Error(), "COM" + head + "\nDescription: " + e.Description(), why(e)};
  } catch (...) {
    return {E_FAIL, "Unrecognised" + head, "unrecognised exception"};
  }
}

// COM-method ladder: runs `body` (answering an HRESULT, or nothing for S_OK). A failure sets
// the thread's error information (source = the class, interfaceName = the method's interface)
// to the method text and answers its HRESULT (CurrentComMethodFailure).
template <class Body>
HRESULT CallWithComMethodLadder(const std::string& function, const std::string& source,
                                const std::string& interfaceName, Body&& body) {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<Body>(body)())>) {
      std::forward<Body>(body)();
      return S_OK;
    } else {
      return std::forward<Body>(body)();
    }
  } catch (...) {
    const ComMethodFailure failure = CurrentComMethodFailure(function);
    return SetComMethodError(failure.hr, failure.text, source, interfaceName);
  }
}

// The same ladder for methods that raise instead of answering an HRESULT (the client library's
// objects): runs `body` and answers what it answers; a failure leaves as a ComError with the
// method text and its HRESULT, and `source` (the class) as its source.
template <class Body>
decltype(auto) CallWithComErrorLadder(const std::string& function, const std::string& source,
                                      Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    const ComMethodFailure failure = CurrentComMethodFailure(function);
    throw platform::com::ComError(failure.hr, failure.text, source);
  }
}

// The repeat counter of one repeating operation (a poll-loop pass, a device operation). It
// stands between the operation's body and the event-log ladder: the first 10 failures in a row
// are passed on (rethrown) to be reported; the 11th is swallowed with one "Too many repeated
// errors" warning; later ones are swallowed silently; the next success after a suppression
// writes the "re-enabled" warning. Every success resets the count. Touched by one thread only.
class RepeatedErrorThrottle {
 public:
  template <class Body>
  bool Run(const std::string& function, Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      if (m_count < 10) {
        ++m_count;
        throw;
      }
      if (m_count == 10) {
        m_count = 11;
        WriteToEventLogRepeatedErrorsSuppressed(function);
      }
      return false;
    }
    if (m_count > 10) WriteToEventLogLoggingReenabled(function);
    m_count = 0;
    return true;
  }

  int Count() const { return m_count; }

 private:
  int m_count = 0;
};

// One pass of a repeating operation: the throttle inside the event-log ladder. True when the
// body completed.
template <class Body>
bool CallWithThrottledEventLogLadder(RepeatedErrorThrottle& throttle, const std::string& function,
                                     Body&& body) {
  bool completed = false;
  CallWithEventLogLadder(function,
                         [&] { completed = throttle.Run(function, std::forward<Body>(body)); });
  return completed;
}
