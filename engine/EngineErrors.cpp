/*
 * Both functions rethrow the exception in flight inside a ladder's callable; outside a catch block
 * the bare throw would call std::terminate.
 */
#include "engine/EngineErrors.h"

#include "foundation/errors/CatchLadders.h"

void ReportCurrentException(const std::string& function) {
  CallWithEventLogLadder(function, [] { throw; });
}

HRESULT EngineMethodError(const std::string& function) {
  return CallWithComMethodLadder(function, "Korrinth.SMSEngine.1", "ISMSEngine",
                                 []() -> HRESULT { throw; });
}
