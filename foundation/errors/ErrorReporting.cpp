/*
 * Turns a caught exception into report text and delivers it to the event log, a trace log or the
 * calling thread's COM error information. The text builders fix the wording once, and both the
 * event-log and the log-file reporters draw on them. Event-log reports end in WriteEventLogEntry
 * under the process-wide source name, which a mutex guards. Log-file reports pass through
 * WriteToLog, which turns to the event log when the line cannot be produced. Picking the reporter
 * that matches the exception is left to the catch site.
 */
#include "foundation/errors/ErrorReporting.h"

#include "foundation/log/CLogFile.h"
#include "foundation/sync/CMutex.h"
#include "platform/com/ErrorInfo.h"

namespace {

const char* const kNoDescription = "No description available";

std::string OrNoDescription(const std::string& description) {
  return description.empty() ? kNoDescription : description;
}

void WriteError(const std::string& text) {
  WriteEventLogEntry(EVENTLOG_ERROR_TYPE, text, GetEventSourceName());
}

// Appends "EX: " + text; any failure while building or writing it becomes `fallback` in the
// event log.
template <class BuildText>
void WriteToLog(CLogFile* log, const char* fallback, BuildText buildText) {
  if (log == nullptr) return;
  try {
    // The text is built here, inside the try, which is why callers pass a lambda and not a
    // finished string. The log-file ladder calls this from a catch block, and an exception
    // escaping from here would replace the one it is about to rethrow.
    CLogFile::Write(log, "EX: " + buildText());
  } catch (...) {
    WriteError(fallback);
  }
}

}  // namespace

void ThrowCOMError(HRESULT hr, const std::string& text) { throw platform::com::ComError(hr, text); }

namespace {

// Never destroyed, so that reports made while the process ends still find them.
CMutex& SourceNameLock() {
  static CMutex* const lock = new CMutex;
  return *lock;
}
// Hands out the shared string itself, so a caller must hold SourceNameLock for as long as it uses
// the reference.
std::string& SourceName() {
  static std::string* const name = new std::string;
  return *name;
}

}  // namespace

std::string GetEventSourceName() {
  CMutexLock guard(SourceNameLock());
  // The default is stored on first use, and again after an empty name was set. The return value is
  // copied while the lock is still held, so a later SetEventSourceName cannot change it under the
  // caller.
  if (SourceName().empty()) SourceName() = "VelumoServer";
  return SourceName();
}

void SetEventSourceName(const std::string& name) {
  CMutexLock guard(SourceNameLock());
  SourceName() = name;
}

HRESULT WriteEventLogEntry(WORD type, const std::string& text, const std::string& source) {
  try {
    // A source that tests false skips the report, and the result of Report is ignored, so the
    // caller cannot tell a lost record from a written one.
    if (auto eventSource = platform::eventlog::EventSource::Register(source)) {
      (void)eventSource->Report(type, text);
    }
  } catch (...) {
    // Out of memory while building the record: the record is dropped, as when the log is down.
  }
  return S_OK;
}

// GetDescription is virtual, so a CTAPIException brings its two telephony codes along without a
// branch here. The code prints as a signed number: E_FAIL, 0x80004005, reads -2147467259.
std::string EventLogExceptionText(const CGeneralException& e, const std::string& function,
                                  const std::string& kind) {
  return kind + "  Exception raised\nFunction: " + function +
         "\nDescription: " + OrNoDescription(e.GetDescription()) +
         "\nHResult: " + std::to_string(e.GetCode());
}

// Database errors get this text too, because CurrentEventLogText has no handler for them ahead of
// the ComError one.
std::string EventLogCOMExceptionText(const platform::com::ComError& error,
                                     const std::string& function) {
  return "COM Exception raised\nFunction: " + function +
         "\nDescription: " + OrNoDescription(error.Description()) +
         "\nHResult: " + std::to_string(error.Error());
}

std::string EventLogSTLExceptionText(const std::exception& e, const std::string& function) {
  return "Standard Exception raised\nFunction: " + function + "\nDescription: " + e.what();
}

// Takes no exception object: a catch-all handler has nothing to read from, say, a thrown int.
std::string EventLogUnrecognisedExceptionText(const std::string& function) {
  return "Unrecognised Exception raised\nFunction: " + function;
}

void WriteToEventLogCOMException(const platform::com::ComError& error,
                                 const std::string& function) {
  WriteError(EventLogCOMExceptionText(error, function));
}

// The kind word is fixed by the reporter called, so a CSendOutcomeUnknownException reported here
// also reads "Comms".
void WriteToEventLogCommsException(const CCommsException& e, const std::string& function) {
  WriteToEventLogException(e, function, "Comms");
}

void WriteToEventLogProtocolException(const CProtocolException& e, const std::string& function) {
  WriteToEventLogException(e, function, "Protocol");
}

void WriteToEventLogTAPIException(const CTAPIException& e, const std::string& function) {
  WriteToEventLogException(e, function, "TAPI");
}

void WriteToEventLogGeneralException(const CGeneralException& e, const std::string& function) {
  WriteToEventLogException(e, function, "General");
}

void WriteToEventLogException(const CGeneralException& e, const std::string& function,
                              const std::string& kind) {
  WriteError(EventLogExceptionText(e, function, kind));
}

void WriteToEventLogSTLException(const std::exception& e, const std::string& function) {
  WriteError(EventLogSTLExceptionText(e, function));
}

void WriteToEventLogUnrecognisedException(const std::string& function) {
  WriteError(EventLogUnrecognisedExceptionText(function));
}

// RepeatedErrorThrottle::Run calls this once in a run of failures, at the 11th; `function` names
// the operation whose errors then go silent.
void WriteToEventLogRepeatedErrorsSuppressed(const std::string& function) {
  WriteEventLogEntry(
      EVENTLOG_WARNING_TYPE,
      "Too many repeated errors - Logging from this function temporarily disabled\nFunction: " +
          function,
      GetEventSourceName());
}

void WriteToEventLogLoggingReenabled(const std::string& function) {
  WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                     "Logging from this function has been re-enabled\nFunction: " + function,
                     GetEventSourceName());
}

void WriteToEventLogMessage(WORD type, const std::string& function, const std::string& text) {
  WriteEventLogEntry(type, "Function: " + function + "\nDescription: " + text,
                     GetEventSourceName());
}

void WriteToLogCOMException(const platform::com::ComError& error, const std::string& function,
                            CLogFile* log) {
  WriteToLog(log, "WriteToLogSTLException failed",
             [&] { return EventLogCOMExceptionText(error, function); });
}

void WriteToLogCommsException(const CCommsException& e, const std::string& function,
                              CLogFile* log) {
  WriteToLogException(e, function, "Comms", log);
}

void WriteToLogProtocolException(const CProtocolException& e, const std::string& function,
                                 CLogFile* log) {
  WriteToLogException(e, function, "Protocol", log);
}

void WriteToLogTAPIException(const CTAPIException& e, const std::string& function, CLogFile* log) {
  WriteToLogException(e, function, "TAPI", log);
}

void WriteToLogGeneralException(const CGeneralException& e, const std::string& function,
                                CLogFile* log) {
  WriteToLogException(e, function, "General", log);
}

// The Comms, Protocol, TAPI and General log-file reporters meet here. Capturing by reference is
// sound because WriteToLog calls the lambda before it returns.
void WriteToLogException(const CGeneralException& e, const std::string& function,
                         const std::string& kind, CLogFile* log) {
  WriteToLog(log, "WriteToLogException failed",
             [&] { return EventLogExceptionText(e, function, kind); });
}

void WriteToLogSTLException(const std::exception& e, const std::string& function, CLogFile* log) {
  WriteToLog(log, "WriteToLogSTLException failed",
             [&] { return EventLogSTLExceptionText(e, function); });
}

void WriteToLogUnrecogniedException(const std::string& function, CLogFile* log) {
  WriteToLog(log, "WriteToLogUnrecogniedException failed",
             [&] { return EventLogUnrecognisedExceptionText(function); });
}

HRESULT SetComMethodError(HRESULT hr, const std::string& text, const std::string& source,
                          const std::string& interfaceName) {
  // `hr` is not part of the error information and travels only as the return value, so a COM
  // method can set the text and return its code in one statement.
  platform::com::SetErrorInfo({text, source, interfaceName});
  return hr;
}
