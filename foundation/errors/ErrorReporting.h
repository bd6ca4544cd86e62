#pragma once
// How failures reach the operators: event-log records, "EX: " lines of trace logs, and the COM
// error raised by foundation code. All reporters may be called from any thread and never throw.
//
// Event-log texts:
//   "<Kind>  Exception raised\nFunction: <f>\nDescription: <d>\nHResult: <signed decimal>"
//     (two blanks; Kind is Comms, Protocol, TAPI or General; an empty description reads
//      "No description available")
//   "COM Exception raised\nFunction: <f>\nDescription: <d>\nHResult: <signed decimal>"
//   "Standard Exception raised\nFunction: <f>\nDescription: <what()>"
//   "Unrecognised Exception raised\nFunction: <f>"
// The log-file reporters write "EX: " + the same text as one line (line feeds read "<LF>").

#include <exception>
#include <string>

#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"
#include "platform/com/HResult.h"
#include "platform/eventlog/EventLog.h"

class CLogFile;

// Raises a COM error carrying `hr` and `text` as its description. Never returns.
[[noreturn]] void ThrowCOMError(HRESULT hr, const std::string& text);

// The one event source of the process: "VelumoServer" unless the program set its own name
// (the e-mail gateway reports as "VelumoEmail", so that its entries are told apart).
std::string GetEventSourceName();
// An empty name returns to "VelumoServer".
void SetEventSourceName(const std::string& name);

// Writes one record of `type` (EVENTLOG_ERROR_TYPE, _WARNING_TYPE, _INFORMATION_TYPE) under
// `source`; a log that cannot be reached drops the record. Always answers S_OK.
HRESULT WriteEventLogEntry(WORD type, const std::string& text, const std::string& source);

// Event-log reporters (type error).
void WriteToEventLogCOMException(const platform::com::ComError& error, const std::string& function);
void WriteToEventLogCommsException(const CCommsException& e, const std::string& function);
void WriteToEventLogProtocolException(const CProtocolException& e, const std::string& function);
void WriteToEventLogTAPIException(const CTAPIException& e, const std::string& function);
void WriteToEventLogGeneralException(const CGeneralException& e, const std::string& function);
void WriteToEventLogException(const CGeneralException& e, const std::string& function,
                              const std::string& kind);
void WriteToEventLogSTLException(const std::exception& e, const std::string& function);
void WriteToEventLogUnrecognisedException(const std::string& function);

// Warnings of the repeated-error throttle (see CatchLadders.h).
void WriteToEventLogRepeatedErrorsSuppressed(const std::string& function);
void WriteToEventLogLoggingReenabled(const std::string& function);
// "Function: <f>\nDescription: <text>" as a record of `type`.
void WriteToEventLogMessage(WORD type, const std::string& function, const std::string& text);

// Log-file reporters: without a log they do nothing. When the line cannot be built, an
// event-log error is written instead.
void WriteToLogCOMException(const platform::com::ComError& error, const std::string& function,
                            CLogFile* log);
void WriteToLogCommsException(const CCommsException& e, const std::string& function, CLogFile* log);
void WriteToLogProtocolException(const CProtocolException& e, const std::string& function,
                                 CLogFile* log);
void WriteToLogTAPIException(const CTAPIException& e, const std::string& function, CLogFile* log);
void WriteToLogGeneralException(const CGeneralException& e, const std::string& function,
                                CLogFile* log);
void WriteToLogException(const CGeneralException& e, const std::string& function,
                         const std::string& kind, CLogFile* log);
void WriteToLogSTLException(const std::exception& e, const std::string& function, CLogFile* log);
void WriteToLogUnrecogniedException(const std::string& function, CLogFile* log);

// The texts themselves, shared by the reporters above.
std::string EventLogExceptionText(const CGeneralException& e, const std::string& function,
                                  const std::string& kind);
std::string EventLogCOMExceptionText(const platform::com::ComError& error,
                                     const std::string& function);
std::string EventLogSTLExceptionText(const std::exception& e, const std::string& function);
std::string EventLogUnrecognisedExceptionText(const std::string& function);

// The error texts that COM methods return (one blank after the kind, no HResult line):
//   "<Kind> Exception raised\nFunction: <f>\nDescription: <d>" [+ "\nProtocol Error: <n>"]
// Sets `text` as the calling thread's error information (with the class as source and the
// method's interface) and answers `hr`.
HRESULT SetComMethodError(HRESULT hr, const std::string& text, const std::string& source,
                          const std::string& interfaceName);
