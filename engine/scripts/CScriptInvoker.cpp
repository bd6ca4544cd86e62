/*
 * Runs a configured script in one of two ways: as a URL whose response body is the answer, or as a
 * detached program that leaves the answer empty. Invoke picks the way and turns an exception from
 * either into a report and false, so the helpers below it are free to throw. The proxy and the
 * stop request matter only to the URL way and must be set before Invoke.
 */
#include "engine/scripts/CScriptInvoker.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "engine/EngineErrors.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/net/CHTTPConnection.h"
#include "foundation/util/UrlText.h"
#include "platform/process/Process.h"

namespace {
// Both scripts, the notification script too, report under this one known label.
constexpr const char* kFunction = "CHandset::CallSMSReceiveScript";

// A query value as the script's web server decodes it back: letters and digits kept, every
// other byte of the UTF-8 text as "%XX".
std::string EncodeQueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    // A plain char may be negative above 0x7F, which isalnum does not accept and which would spoil
    // the table index below.
    const auto byte = static_cast<unsigned char>(c);
    // Some locales count bytes above 0x7F as letters; the second test keeps those encoded.
    if (std::isalnum(byte) && byte < 0x80) {
      encoded += c;
    } else {
      // The high half of the byte comes first: "+" is 0x2B and becomes "%2B", so a phone number's
      // plus is not decoded as a space.
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// The first four characters are compared in any letter case, so "HTTPS:" counts as a URL too.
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
  // With Handset 3 and Message "Hi!" the text added is "?Handset=3&Message=Hi%21". Names are added
  // as they stand, so they must need no encoding.
  std::string url = script + "?";
  bool first = true;
  for (const auto& [name, parameter] : parameters) {
    if (!first) url += "&";
    first = false;
    url += name + "=" + EncodeQueryValue(parameter.value);
  }
  return url;
}

void CScriptInvoker::RunProgram(const std::string& script, const ScriptParameters& parameters) {
  std::vector<std::string> arguments;
  arguments.reserve(parameters.size());
  // Only the values are passed, so the program has to know its arguments by their position.
  for (const auto& entry : parameters) arguments.push_back(entry.second.value);
  int error = 0;
  // A negative result means the start failed, with the reason in error. How the program ends is
  // not examined, so true from Invoke says only that it was started.
  if (platform::process::StartDetached(script, arguments, error) < 0) {
    ThrowCOMError(E_FAIL, "Could not start SMSReceive Script \"" + script + "\" (" +
                              std::strerror(error) + ")");
  }
}

std::string CScriptInvoker::CallUrl(const std::string& script, const ScriptParameters& parameters) {
  platform::http::Timeouts timeouts;
  timeouts.connectMs = m_urlTimeoutMs;
  timeouts.totalMs = m_urlTimeoutMs;
  CHTTPConnection connection(timeouts);
  connection.SetStopRequest(m_stop);
  connection.SetProxyUsernameAndPassword(false, !m_proxy.empty(), m_proxy, "", "");
  const std::string url = BuildUrl(script, parameters);
  std::string body = connection.HTTPGet(url);
  const long status = connection.GetLastStatus();
  connection.Close();
  // 200 to 299 counts as success; any other status throws, which discards the body and makes
  // Invoke answer false.
  if (status < 200 || status > 299) {
    // Reported without any query or user part: either may carry the script's credentials.
    ThrowCOMError(E_FAIL, "Script URL " + RedactUrlUserInfo(script.substr(0, script.find('?'))) +
                              " answered HTTP status " + std::to_string(status) +
                              "; the script did not run");
  }
  return body;
}
