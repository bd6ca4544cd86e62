#pragma once
// The system's HTTP client: one session (direct, through a proxy, or with the environment's
// proxy settings) and one cached server connection; one request at a time, the whole reply
// body returned whatever the HTTP status (binary bodies included).
// Failures throw CHTTPException with "CHTTPConnection::<method> - <step> Failed" and the code
// HRESULT_FROM_WIN32 of the internet error number. A failed request closes the cached
// connection; the session stays open. One thread at a time uses an object.
// TLS follows the URL's scheme; only http and https URLs are accepted. A stop request, when
// given, ends a running request from another thread (ERROR_INTERNET_OPERATION_CANCELLED).
// A reply body longer than kMaxReplyBytes fails the request ("... InternetReadFile Failed
// (reply larger than 1048576 bytes)", ERROR_INSUFFICIENT_BUFFER): the system's servers answer
// a few lines. Redirects are followed anywhere unless SetRedirects says otherwise; a refused
// one fails with "... HttpSendRequest Failed (redirect to <url> not followed)".
// A URL's user part ("http://user:password@host/", percent-encoded) is sent as HTTP basic
// authentication to that server, and is in no request line and no error text.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/net/CHTTPConnectionCached.h"
#include "platform/http/HttpClient.h"

class CHTTPConnection {
 public:
  static constexpr size_t kMaxReplyBytes = 1024 * 1024;

  explicit CHTTPConnection(platform::http::Timeouts timeouts = {});
  virtual ~CHTTPConnection();
  CHTTPConnection(const CHTTPConnection&) = delete;
  CHTTPConnection& operator=(const CHTTPConnection&) = delete;

  // Opens the session. usePreconfiguredSettings takes the proxy from the environment;
  // otherwise useProxy chooses between proxyAddress and a direct connection. Empty proxy
  // credentials are not sent.
  void SetProxyUsernameAndPassword(bool usePreconfiguredSettings, bool useProxy,
                                   const std::string& proxyAddress,
                                   const std::string& proxyUsername,
                                   const std::string& proxyPassword);
  // Sessions opened after this watch `stop` (kept by the caller; nullptr: none).
  void SetStopRequest(const platform::sync::StopRequest* stop) { m_stop = stop; }
  // Sessions opened after this follow redirects as given (Follow: anywhere).
  void SetRedirects(platform::http::Redirects redirects) { m_redirects = redirects; }
  // headers: header lines separated by CRLF, or empty.
  std::string HTTPRequest(const std::string& url, const std::string& verb,
                          const std::string& headers, const std::string& optionalData);
  std::string HTTPGet(const std::string& url);
  std::string HTTPPost(const std::string& url, const std::string& formBody);
  bool IsOpen() const;
  void Close();
  const platform::http::Timeouts& GetTimeouts() const { return m_timeouts; }
  // The HTTP status of the last request's final reply; 0 before any and after a failed one.
  long GetLastStatus() const { return m_lastStatus; }
  // Whether the last request that failed had been handed whole to the server (it may have
  // acted on it); false after a success or a failure before the request went out.
  bool WasLastFailedRequestSent() const { return m_lastFailedRequestSent; }

 private:
  platform::http::Timeouts m_timeouts;
  std::optional<platform::http::SessionSettings> m_internet;  // set while open
  const platform::sync::StopRequest* m_stop = nullptr;
  platform::http::Redirects m_redirects = platform::http::Redirects::Follow;
  CHTTPConnectionCached m_cached;
  long m_lastStatus = 0;
  bool m_lastFailedRequestSent = false;
};
