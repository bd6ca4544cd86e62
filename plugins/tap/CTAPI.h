#pragma once
// The line devices and the dispatch of notifications to the lines that asked for them.
//
// Notifications name their line by an id (the callback instance), never by its address: a
// line registers itself when it is made and unregisters when it is deleted, and the dispatch
// runs under the same lock, so a notification for a line or call that was already released is
// dropped instead of reaching a deleted object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/telephony/LineTypes.h"

class CLogFile;

namespace plugins::tap {

class CTAPILine;
class CTAPICall;

struct TAPIDeviceInfo {
  std::string lineName;
  uint32_t permanentLineId = 0;
};

class CTAPI {
 public:
  void SetLogFile(CLogFile* log) { m_log = log; }
  // The device index whose permanent line ID is `permanentLineId`, or -1.
  int FindDevice(uint32_t permanentLineId);
  std::vector<TAPIDeviceInfo> GetDeviceList(uint32_t mediaMode);
  std::unique_ptr<CTAPILine> OpenLine(int deviceIndex);

  // The notification thread's dispatch; every exception is reported and swallowed.
  static void LineCallBackProc(const platform::telephony::LineMessage& message);

  // The registry of live lines (CTAPILine calls these).
  static uint64_t RegisterLine(CTAPILine* line);
  static void UnregisterLine(uint64_t id);
  // Sets the line's current call under the dispatch lock, so that once a call is detached no
  // notification reaches it.
  static void SetCurrentCall(CTAPILine& line, CTAPICall* call);

 private:
  CLogFile* m_log = nullptr;
};

}  // namespace plugins::tap
