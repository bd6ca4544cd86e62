#pragma once
// HTTP requests in the shape of the internet functions that the HTTP connection class was
// designed on: an internet session (user agent, proxy, time-outs, reply limit, redirects), a
// connection to one server that keeps its transport connection open between requests, and
// one request at a time whose reply body is read whole, NUL bytes included.
//
// Differences from the functions it replaces:
// - TLS follows the URL's scheme ("https"), never the port number.
// - Only http and https are spoken, also on redirects (at most 10; see Redirects).
// - Connect and total time-outs are explicit (Timeouts), so no request waits without limit;
//   the total holds for the whole request, redirects and a reply that keeps coming included.
// - A session may cap the reply body; a longer one ends the request
//   (ERROR_INSUFFICIENT_BUFFER).
// - A session may name a stop request that ends a running request from another thread.
// - A preconfigured session takes the proxy from the environment (http_proxy, https_proxy,
//   no_proxy); a direct one ignores the environment.
// Results are Win32 numbers of InternetErrors.h. Objects belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/HResult.h"
#include "platform/sync/StopRequest.h"

namespace platform::http {

struct Timeouts {
  uint32_t connectMs = 60000;
  uint32_t totalMs = 300000;  // the whole request, reply included
};

enum class AccessType { Preconfigured, Direct, Proxy };

enum class Redirects {
  Follow,  // to any http or https address
  // Only to the request's own scheme, host and port; a redirect elsewhere ends the request
  // (ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION) unfollowed, so that a body that carries
  // credentials never goes where the caller did not send it.
  SameServer,
};

struct SessionSettings {
  std::string userAgent;
  AccessType access = AccessType::Direct;
  std::string proxy;  // "host:port" or a URL such as "http://host:port"; for Proxy only
  std::string proxyUsername;
  std::string proxyPassword;
  Timeouts timeouts;
  size_t maxReplyBytes = 0;  // of the reply body; 0: no limit
  Redirects redirects = Redirects::Follow;
  // When set, a request ends at once (ERROR_INTERNET_OPERATION_CANCELLED) while it is
  // requested; the owner keeps it alive as long as the session is used.
  const sync::StopRequest* stop = nullptr;
};

// The parts of a URL that a request needs.
struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // IPv6 literals keep their brackets
  uint16_t port = 0;   // the scheme's default when the URL has none
  std::string path;    // "/" when the URL has none
  std::string extra;   // the query with its "?", or empty
  // The user part, percent-decoded; empty when the URL has none. A secret: never logged.
  std::string user;
  std::string password;
};

// Splits an absolute URL. ERROR_INTERNET_INVALID_URL when it cannot be read,
// ERROR_INTERNET_UNRECOGNIZED_SCHEME for a scheme other than http and https.
[[nodiscard]] DWORD CrackUrl(const std::string& url, UrlParts& parts);

enum class RequestStage {
  Open,  // the request could not be created
  Send,  // no reply came (resolving, connecting, TLS, sending, waiting for the status line)
  Read,  // a reply had begun when the transfer failed
};

struct RequestResult {
  DWORD error = ERROR_SUCCESS;
  RequestStage stage = RequestStage::Open;
  std::string detail;  // libcurl's own words, for traces
  // Why the request was ended here ("reply larger than 1048576 bytes", "redirect to <url> not
  // followed"); empty for the failures above.
  std::string reason;
  long status = 0;  // the HTTP status of the final reply, 0 when none came
  // The whole request, body included, had been handed to the server and no whole reply came
  // (time-out, stop, the server closed in order without a reply, a reply broke off): the
  // server may have acted on it. False when the connection never opened, the request did not
  // go out whole, or the server reset the connection (it closed with the request unread).
  bool requestSent = false;
};

// One server (scheme, host and port fixed by the first request). No I/O until a request.
class Connection {
 public:
  Connection(SessionSettings session, std::string host, uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends verb with the object name (path and extra information), the header lines
  // (separated by CRLF; empty for none) and the body; reply receives the whole body,
  // whatever the HTTP status. A user or password (a URL's user part) goes as basic
  // authentication to this server only: a redirect to another one goes without it.
  [[nodiscard]] RequestResult SendRequest(const std::string& scheme, const std::string& verb,
                                          const std::string& object, const std::string& headers,
                                          const std::string& body, std::string& reply,
                                          const std::string& user = "",
                                          const std::string& password = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::http
