#include "engine/EngineErrors.h"

#include "foundation/errors/CatchLadders.h"
#include "platform/com/ErrorInfo.h"

void ReportCurrentException(const std::string& function) { ReportToEventLog(function); }

HRESULT EngineMethodError(const std::string& function) {
  ComMethodError error = ComMethodErrorOf(function);
  platform::com::SetErrorInfo({error.text, "Korrinth.SMSEngine.1", "ISMSEngine"});
  return error.hr;
}
