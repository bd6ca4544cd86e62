/*
 * Sends HTTP requests and returns the reply as a string, using stored session settings and a
 * cached connection. SetProxyUsernameAndPassword has to run first: it fills m_internet, without
 * which HTTPRequest throws. HTTPGet and HTTPPost only choose arguments for HTTPRequest. A failed
 * request leaves as an exception, while the status of a completed one is stored without being
 * judged here.
 */
#include "foundation/net/CHTTPConnection.h"

#include "foundation/errors/CGeneralException.h"
#include "platform/http/InternetErrors.h"

namespace {

constexpr const char* kUserAgent = "Orvani";

// The Win32 code is wrapped as an HRESULT: ERROR_INVALID_HANDLE (6) becomes 0x80070006.
[[noreturn]] void ThrowHTTPError(const std::string& message, DWORD error) {
  throw CHTTPException(message, HRESULT_FROM_WIN32(error));
}

// Read leaves the switch for the last return, which also gives a value outside the enumerators a
// text.
const char* StepOf(platform::http::RequestStage stage) {
  switch (stage) {
    case platform::http::RequestStage::Open:
      return "CHTTPConnection::HTTPRequest - HttpOpenRequest Failed";
    case platform::http::RequestStage::Send:
      return "CHTTPConnection::HTTPRequest - HttpSendRequest Failed";
    case platform::http::RequestStage::Read:
      break;
  }
  return "CHTTPConnection::HTTPRequest - InternetReadFile Failed";
}

}  // namespace

CHTTPConnection::CHTTPConnection(platform::http::Timeouts timeouts) : m_timeouts(timeouts) {}

CHTTPConnection::~CHTTPConnection() {
  if (IsOpen()) Close();
}

void CHTTPConnection::SetProxyUsernameAndPassword(bool usePreconfiguredSettings, bool useProxy,
                                                  const std::string& proxyAddress,
                                                  const std::string& proxyUsername,
                                                  const std::string& proxyPassword) {
  platform::http::SessionSettings session;
  session.userAgent = kUserAgent;
  // The preconfigured setting wins over useProxy when both are true.
  session.access = usePreconfiguredSettings ? platform::http::AccessType::Preconfigured
                   : useProxy               ? platform::http::AccessType::Proxy
                                            : platform::http::AccessType::Direct;
  session.proxy = proxyAddress;
  session.proxyUsername = proxyUsername;
  session.proxyPassword = proxyPassword;
  session.timeouts = m_timeouts;
  session.stop = m_stop;
  session.maxReplyBytes = kMaxReplyBytes;
  session.redirects = m_redirects;
  // A session is only settings here: opening cannot fail, and a connection made under an
  // earlier session is not kept.
  m_cached.Close();
  m_internet = std::move(session);
}

std::string CHTTPConnection::HTTPRequest(const std::string& url, const std::string& verb,
                                         const std::string& headers,
                                         const std::string& optionalData) {
  // Cleared before anything can throw, so a failed request does not show the values of the one
  // before.
  m_lastStatus = 0;
  m_lastFailedRequestSent = false;
  platform::http::UrlParts parts;
  // This check is outside the try block, so a malformed URL leaves the cached connection as it
  // was.
  if (DWORD error = platform::http::CrackUrl(url, parts); error != ERROR_SUCCESS)
    ThrowHTTPError("CHTTPConnection::HTTPRequest - InternetCrackUrl Failed", error);
  try {
    if (!m_internet)
      ThrowHTTPError("CHTTPConnection::HTTPRequest - InternetConnection Failed",
                     ERROR_INVALID_HANDLE);
    platform::http::Connection& connection =
        m_cached.GetConnection(*m_internet, parts.host, parts.port);
    std::string reply;
    platform::http::RequestResult result =
        connection.SendRequest(parts.scheme, verb, parts.path + parts.extra, headers, optionalData,
                               reply, parts.user, parts.password);
    if (result.error != ERROR_SUCCESS) {
      // Stored before the throw because the exception carries only a message and an error code.
      m_lastFailedRequestSent = result.requestSent;
      std::string message = StepOf(result.stage);
      if (!result.reason.empty()) message += " (" + result.reason + ")";
      ThrowHTTPError(message, result.error);
    }
    m_lastStatus = result.status;
    return reply;
  } catch (...) {
    // Runs for every exception from the block, so the next request does not reuse a connection
    // that failed midway. The bare throw keeps the exception's type.
    m_cached.Close();
    throw;
  }
}

std::string CHTTPConnection::HTTPGet(const std::string& url) {
  return HTTPRequest(url, "GET", "", "");
}

// The body is passed on unchanged, so the caller must already have form-encoded it.
std::string CHTTPConnection::HTTPPost(const std::string& url, const std::string& formBody) {
  return HTTPRequest(url, "POST", "Content-Type: application/x-www-form-urlencoded", formBody);
}

bool CHTTPConnection::IsOpen() const { return m_internet.has_value(); }

// Dropping the settings too means that requests throw until SetProxyUsernameAndPassword is called
// again.
void CHTTPConnection::Close() {
  m_cached.Close();
  m_internet.reset();
}
