#include "platform/http/HttpClient.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "platform/curl/CurlSupport.h"
#include "platform/http/InternetErrors.h"
#include "platform/text/UrlUserInfo.h"

namespace platform::http {

namespace {

constexpr const char* kAllowedSchemes = "http,https";
constexpr long kMaxRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool GetPart(CURLU* url, CURLUPart what, unsigned flags, std::string& out) {
  char* part = nullptr;
  if (curl_url_get(url, what, &part, flags) != CURLUE_OK) return false;
  out = part;
  curl_free(part);
  return true;
}

using Clock = std::chrono::steady_clock;

// The reply body of one transfer, under the session's cap and the request's deadline.
struct Body {
  std::string* reply;
  size_t limit;  // 0: none
  Clock::time_point deadline;
  bool overLimit = false;
  bool late = false;
};

// Refusing data (0) ends the transfer with CURLE_WRITE_ERROR.
size_t AppendToReply(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->limit != 0 && n > body->limit - body->reply->size()) {
    body->overLimit = true;
    return 0;
  }
  // libcurl checks its time-out between reads; a reply that keeps coming is cut here as well.
  if (Clock::now() > body->deadline) {
    body->late = true;
    return 0;
  }
  body->reply->append(data, n);
  return n;
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a redirect goes to the same scheme, host (any case) and port.
bool IsSameServer(const std::string& target, const std::string& scheme, const std::string& host,
                  uint16_t port) {
  UrlParts parts;
  return CrackUrl(target, parts) == ERROR_SUCCESS && parts.scheme == scheme &&
         strcasecmp(parts.host.c_str(), host.c_str()) == 0 && parts.port == port;
}

// Splits CRLF- or LF-separated header lines into a libcurl list. "Expect:" keeps libcurl
// from waiting for "100 Continue" before a larger body, which the internet functions
// never did.
bool BuildHeaderList(const std::string& headers, curl::StringList& list) {
  std::string_view rest(headers);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !curl::AppendToList(list, std::string(line))) return false;
  }
  return curl::AppendToList(list, "Expect:");
}

void ApplySession(CURL* h, const SessionSettings& s) {
  curl_easy_setopt(h, CURLOPT_USERAGENT, s.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
  // Redirects within the server are followed by SendRequest itself, each target checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.redirects == Redirects::Follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeouts.connectMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeouts.totalMs));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl::ApplyTrustStore(h);
  switch (s.access) {
    case AccessType::Preconfigured:
      break;  // libcurl reads the proxy variables of the environment
    case AccessType::Direct:
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case AccessType::Proxy:
      curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.c_str());
      break;
  }
  if (!s.proxyUsername.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s.proxyUsername.c_str());
  if (!s.proxyPassword.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s.proxyPassword.c_str());
}

void ApplyVerb(CURL* h, const std::string& verb, const std::string& body) {
  if (verb == "GET" && body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (verb == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (verb != "GET" || !body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
}

}  // namespace

DWORD CrackUrl(const std::string& url, UrlParts& parts) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return ERROR_NOT_ENOUGH_MEMORY;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return ERROR_INTERNET_INVALID_URL;
  UrlParts out;
  std::string port;
  if (!GetPart(u.get(), CURLUPART_SCHEME, 0, out.scheme)) return ERROR_INTERNET_INVALID_URL;
  if (out.scheme != "http" && out.scheme != "https") return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  if (!GetPart(u.get(), CURLUPART_HOST, 0, out.host) ||
      !GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port))
    return ERROR_INTERNET_INVALID_URL;
  unsigned long number = std::stoul(port);
  if (number == 0 || number > 65535) return ERROR_INTERNET_INVALID_URL;
  out.port = static_cast<uint16_t>(number);
  if (!GetPart(u.get(), CURLUPART_PATH, 0, out.path) || out.path.empty()) out.path = "/";
  std::string query;
  if (GetPart(u.get(), CURLUPART_QUERY, 0, query)) out.extra = "?" + query;
  if (GetPart(u.get(), CURLUPART_USER, CURLU_URLDECODE, out.user))
    (void)GetPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, out.password);
  parts = std::move(out);
  return ERROR_SUCCESS;
}

struct Connection::Impl {
  SessionSettings session;
  std::string host;
  uint16_t port;
  curl::EasyHandle handle;  // holds the open transport connection between requests
};

Connection::Connection(SessionSettings session, std::string host, uint16_t port)
    : m_impl(new Impl{std::move(session), std::move(host), port, nullptr}) {}

Connection::~Connection() = default;

RequestResult Connection::SendRequest(const std::string& scheme, const std::string& verb,
                                      const std::string& object, const std::string& headers,
                                      const std::string& body, std::string& reply,
                                      const std::string& user, const std::string& password) {
  reply.clear();
  RequestResult result;
  if (scheme != "http" && scheme != "https") {
    result.error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    return result;
  }
  if (!m_impl->handle) m_impl->handle = curl::NewEasyHandle();
  CURL* h = m_impl->handle.get();
  curl::StringList headerList;
  if (!h || !BuildHeaderList(headers, headerList)) {
    result.error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  // A reset keeps the handle's open connections; every option is set anew below.
  curl_easy_reset(h);
  const SessionSettings& session = m_impl->session;
  ApplySession(h, session);
  std::string url = scheme + "://" + m_impl->host + ":" + std::to_string(m_impl->port) + object;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(session.timeouts.totalMs);
  Body sink{&reply, session.maxReplyBytes, deadline};
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  ApplyVerb(h, verb, body);
  if (!user.empty() || !password.empty()) {
    // libcurl keeps them to this host: a redirect it follows elsewhere goes without them.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }

  CURLcode code = CURLE_OK;
  for (long hops = 0;; ++hops) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Each further hop gets what is left of the request's time.
    if (hops > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }
    reply.clear();
    code = curl::PerformUntilStopped(h, session.stop);
    result.status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK || session.redirects != Redirects::SameServer ||
        !IsFollowedRedirect(result.status))
      break;
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) break;
    const std::string target = location;
    if (!IsSameServer(target, scheme, m_impl->host, m_impl->port)) {
      result.error = ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION;
      result.stage = RequestStage::Send;
      // The target may carry a user part of its own: not shown.
      std::string shown = target;
      if (const auto user = text::UrlUserInfo(shown))
        shown.replace(user->begin, user->end - user->begin, "***");
      result.reason = "redirect to " + shown + " not followed";
      result.detail = result.reason;
      break;
    }
    if (hops == kMaxRedirects) {
      code = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    // As libcurl follows them: 303 asks with GET (HEAD stays), 301 and 302 turn POST into GET.
    if ((result.status == 303 && verb != "HEAD") ||
        ((result.status == 301 || result.status == 302) && verb == "POST")) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    url = target;
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    result.error = curl::Win32FromCurlCode(code);
    result.stage = result.status > 0 ? RequestStage::Read : RequestStage::Send;
    result.detail = *errorText ? errorText : curl_easy_strerror(code);
    // Sent whole, then no (whole) reply: the wait for it ran out or was stopped, the server
    // closed the connection in order without one, or a reply broke off. A reset is left out:
    // a server resets when it closes with the request unread in its buffer.
    curl_off_t uploaded = 0;
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    const bool whole = requestBytes > 0 && uploaded >= static_cast<curl_off_t>(body.size());
    const bool unanswered = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING ||
                            code == CURLE_ABORTED_BY_CALLBACK || result.status > 0 || sink.late;
    result.requestSent = whole && unanswered;
    if (sink.overLimit) {
      result.error = ERROR_INSUFFICIENT_BUFFER;
      result.reason = "reply larger than " + std::to_string(sink.limit) + " bytes";
    } else if (sink.late) {
      result.error = ERROR_INTERNET_TIMEOUT;
    }
  }
  return result;
}

}  // namespace platform::http
