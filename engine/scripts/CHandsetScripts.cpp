// The scripts of a handset's worker: the incoming-message script with the actions of its
// answer, and the notification script. Runs on the handset's worker thread.

#include "engine/EngineErrors.h"
#include "engine/handset/CHandset.h"
#include "engine/handset/CHandsets.h"
#include "engine/scripts/CScriptInvoker.h"
#include "engine/scripts/CVelumoActionProcessor.h"
#include "foundation/config/CSystemConfiguration.h"

namespace {
ScriptParameter Number(int32_t value) { return {std::to_string(value), spNumber}; }
ScriptParameter Text(const std::string& value) { return {value, spText}; }
}  // namespace

bool CHandset::CallSMSReceiveScript(const std::string& phoneNumber, const std::string& payload) {
  ScriptParameters parameters;
  parameters["Handset"] = Number(m_number);
  parameters["Message"] = Text(payload);
  parameters["PhoneNumber"] = Text(phoneNumber);
  std::string answer;
  if (!InvokeScript([](CSystemConfiguration& c) { return c.GetIncomingSMSScript(); }, parameters,
                    answer)) {
    return false;
  }
  // A script that ran has taken the message: a failure of its answer is reported, and the
  // message is never handed to the script again (its actions would run twice).
  try {
    ParseSMSReceiveScriptResponse(answer);
  } catch (...) {
    ReportCurrentException("CHandset::ParseSMSReceiveScriptResponse");
  }
  return true;
}

void CHandset::ParseSMSReceiveScriptResponse(const std::string& answer) {
  CHandsets& handsets = m_handsets;
  ProcessScriptAnswer(answer, [&handsets] { return handsets.MakeScriptActionSender(); });
}

bool CHandset::CallNotificationScript(int32_t id, NotificationTypes type,
                                      const std::string& phoneNumber, const std::string& payload,
                                      int32_t errorCode) {
  ScriptParameters parameters;
  parameters["ErrorCode"] = Number(errorCode);
  parameters["Handset"] = Number(m_number);
  parameters["Message"] = Text(payload);
  parameters["OriginalId"] = Number(id);
  parameters["PhoneNumber"] = Text(phoneNumber);
  parameters["Type"] = Number(type);
  std::string answer;  // not examined
  return InvokeScript([](CSystemConfiguration& c) { return c.GetNotificationScript(); }, parameters,
                      answer);
}

bool CHandset::InvokeScript(const std::function<std::string(CSystemConfiguration&)>& script,
                            const ScriptParameters& parameters, std::string& answer) {
  std::string location, proxy;
  m_handsets.ReadConfiguration([&](CSystemConfiguration& c) {
    location = script(c);
    proxy = c.GetHTTPProxyAddress();
  });
  CScriptInvoker invoker(m_timings.scriptTimeoutMs);
  invoker.SetProxyAddress(proxy);
  invoker.SetStopRequest(&m_stopRequest);
  return invoker.Invoke(location, parameters, answer);
}
