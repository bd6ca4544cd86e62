#pragma once
// The process-wide telephony state that every TAP plug-in object shares: the line application
// of platform/telephony (its line devices are the modems of the configuration), the thread that
// takes its notifications and hands them to CTAPI::LineCallBackProc, and the log of the "NS: "
// lines.
//
// Differences from the interface it was written against: the notification thread takes the
// messages with a 100 ms wait and looks at the stop request between waits, instead of waiting
// on two events; nothing is bound at run time, so "TAPI missing" is a line application that
// cannot be started (the configuration of the modems cannot be read).
//
// Threads: Initialise and Uninitialise run under the plug-in's module lock; the rest may be
// called from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/telephony/LineApp.h"

class CLogFile;

namespace plugins::tap {

namespace tel = platform::telephony;

class CTAPIWrapper {
 public:
  // Throws CTAPIException "CTAPIWrapper::Initialise - All ready initialised" (1, 0) or
  // "CTAPIWrapper::Initialise - lineInitialize" (1, result).
  static void Initialise();
  // Never throws for a telephony failure: it reports it to the event log.
  static void Uninitialise();
  static bool IsInitialised();
  static uint32_t DeviceCount();

  // The capabilities of a device, or none when its version cannot be negotiated or the block
  // is not had. Throws "CTAPIWrapper::lineGetDevCaps - lineGetDevCaps" (0, result).
  static std::optional<tel::LineDevCaps> lineGetDevCaps(uint32_t device);
  // Throws "CTAPIWrapper::lineOpen - lineNegotiateAPIVersion" (0, result) or
  // "CTAPIWrapper::lineOpen - lineOpen" (3, result).
  static tel::HLINE lineOpen(uint32_t device, uint64_t callbackInstance);
  // The comm handle of a connected call; throws "CTAPIWrapper::lineGetID - lineGetID" (0, result).
  static tel::CommHandle lineGetID(tel::HCALL call);
  // Throws "CTAPIWrapper::lineGetCallStatus - lineGetCallStatus" (0, result).
  static void lineGetCallStatus(tel::HCALL call, tel::LineCallStatus& status);
  static tel::LONG lineMakeCall(tel::HLINE line, tel::HCALL& call, const std::string& number,
                                const tel::LineCallParams& params);
  static tel::LONG lineDrop(tel::HCALL call);
  static tel::LONG lineDeallocateCall(tel::HCALL call);
  static tel::LONG lineClose(tel::HLINE line);

  static void SetNotificationLog(CLogFile* log);
  // Clears the notification log when it is `log` (its owner is going away).
  static void ForgetNotificationLog(CLogFile* log);
  static void NotificationTrace(const std::string& text);
  // True on the notification thread, which must never wait for a notification.
  static bool OnNotificationThread();

  // Tests: how the line application is made (null: from the configuration).
  static void SetLineAppFactory(std::function<tel::LONG(std::unique_ptr<tel::LineApp>&)> factory);
};

}  // namespace plugins::tap
