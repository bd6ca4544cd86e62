#pragma once
// The engine's two ways of handling a caught exception, called from inside a catch block:
// reported to the event log (worker threads, poll loops, Start), or turned into the error of a
// bus method (COM error information with the engine as source, and the HRESULT to return).

#include <string>

#include "platform/com/HResult.h"

// Reports the exception in flight to the event log by its kind, under `function`.
void ReportCurrentException(const std::string& function);

// The COM-method form for the exception in flight: sets the thread's error information (source
// "Korrinth.SMSEngine.1", interface ISMSEngine) and answers the HRESULT the method returns.
HRESULT EngineMethodError(const std::string& function);
