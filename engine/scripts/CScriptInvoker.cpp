#include "engine/scripts/CScriptInvoker.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "engine/EngineErrors.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/net/CHTTPConnection.h"
#include "foundation/util/StringUtils.h"
#include "platform/process/Process.h"

namespace {
constexpr const char* kFunction = "CHandset::CallSMSReceiveScript";

bool IsUrl(const std::string& script) {
  if (script.size() < 4) return false;
  std::string head = script.substr(0, 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "http";
}
}  // namespace

CScriptInvoker::CScriptInvoker(uint32_t urlTimeoutMs) : m_urlTimeoutMs(urlTimeoutMs) {}

CScriptInvoker::~CScriptInvoker() = default;

bool CScriptInvoker::Invoke(const std::string& script, const ScriptParameters& parameters,
                            std::string& answer) {
  answer.clear();
  try {
    if (IsUrl(script)) {
      answer = CallUrl(script, parameters);
    } else {
      RunProgram(script, parameters);
    }
    return true;
  } catch (...) {
    ReportCurrentException(kFunction);
    answer.clear();
    return false;
  }
}

std::string CScriptInvoker::BuildUrl(const std::string& script,
                                     const ScriptParameters& parameters) {
  std::string url = script + "?";
  bool first = true;
  for (const auto& [name, parameter] : parameters) {
    if (!first) url += "&";
    first = false;
    url += name + "=" + URLEncode(parameter.value);
  }
  return url;
}

void CScriptInvoker::RunProgram(const std::string& script, const ScriptParameters& parameters) {
  std::vector<std::string> arguments;
  arguments.reserve(parameters.size());
  for (const auto& entry : parameters) arguments.push_back(entry.second.value);
  int error = 0;
  if (platform::process::StartDetached(script, arguments, error) < 0) {
    ThrowCOMError(E_FAIL, "Could not start SMSReceive Script \"" + script + "\" (" +
                              std::strerror(error) + ")");
  }
}

std::string CScriptInvoker::CallUrl(const std::string& script,
                                    const ScriptParameters& parameters) {
  platform::http::Timeouts timeouts;
  timeouts.connectMs = m_urlTimeoutMs;
  timeouts.totalMs = m_urlTimeoutMs;
  CHTTPConnection connection(timeouts);
  connection.SetProxyUsernameAndPassword(false, !m_proxy.empty(), m_proxy, "", "");
  const std::string url = BuildUrl(script, parameters);
  std::string body = connection.HTTPGet(url);
  const long status = connection.GetLastStatus();
  connection.Close();
  if (status < 200 || status > 299) {
    // Reported without the query: it holds the message and the sender's number.
    ThrowCOMError(E_FAIL, "Script URL " + script + " answered HTTP status " +
                              std::to_string(status) + "; the message is kept");
  }
  return body;
}
