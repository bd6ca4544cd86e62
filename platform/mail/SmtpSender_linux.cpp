#include "platform/mail/SmtpSender.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/curl/CurlSupport.h"
#include "platform/http/InternetErrors.h"
#include "platform/mail/MailAddress.h"
#include "platform/mail/ReplyClock.h"

namespace platform::mail {

namespace {

constexpr int kImplicitTlsPort = 465;

// Turns libcurl's debug output into trace lines, remembers the server's last reply and keeps
// the reply clock. Everything the client sends from "AUTH" until the server ends the exchange
// is masked.
struct Dialogue {
  explicit Dialogue(const SmtpServer& server)
      : clock(server.connectTimeoutMs, server.waits, ReplyClock::Clock::now()) {}
  const TraceSink* trace = nullptr;
  bool masking = false;
  std::string lastRefusal;             // the server's last 4xx or 5xx reply
  bool messageRefused = false;         // that reply answered the sender, a recipient or the message
  std::string lastCommand;             // the verb of the last command sent, upper case
  bool dataSent = false;               // the DATA command went out
  std::vector<curl_socket_t> sockets;  // open, through OpenSocket and CloseSocket
  bool hungUp = false;                 // the client's side is shut: no QUIT goes out
  bool serverClosed = false;           // the server closed its side, or said it would
  ReplyClock clock;

  void Sent(std::string_view line) {
    if (masking) {
      // A secret of the AUTH exchange: its reply is the exchange's.
      clock.Sent("AUTH", ReplyClock::Clock::now());
      Emit("TX: ****");
      return;
    }
    lastCommand.clear();
    for (char c : line.substr(0, line.find(' '))) {
      if (c == '\r' || c == '\n') break;
      lastCommand += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    dataSent = dataSent || lastCommand == "DATA";
    clock.Sent(lastCommand, ReplyClock::Clock::now());
    if (line.size() >= 5 && strncasecmp(line.data(), "AUTH ", 5) == 0) {
      masking = true;
      std::string_view rest = line.substr(5);
      size_t blank = rest.find(' ');
      Emit("TX: AUTH " + std::string(rest.substr(0, blank)) +
           (blank == std::string_view::npos ? "" : " ****"));
    } else {
      Emit("TX: " + std::string(line));
    }
  }
  void Received(std::string_view line) {
    clock.Connected(ReplyClock::Clock::now());
    if (line.starts_with("4") || line.starts_with("5")) {
      lastRefusal = line;
      messageRefused = lastCommand == "MAIL" || lastCommand == "RCPT" || lastCommand == "DATA";
    }
    if (!line.starts_with("334")) masking = false;
    Emit("RX: " + std::string(line));
    // The last line of a reply has a blank (or nothing) after its code.
    if (line.size() == 3 || (line.size() > 3 && line[3] == ' '))
      clock.Replied(line.substr(0, 3), ReplyClock::Clock::now());
    // 421 closes the connection (RFC 5321 3.8).
    if (line.starts_with("421")) HangUp();
  }
  // Past the wait of what is due: asked by the transfer's progress callback. The connection is
  // seen made once a socket has its peer.
  bool Overdue() {
    if (!clock.IsConnected()) {
      for (curl_socket_t fd : sockets) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
          clock.Connected(ReplyClock::Clock::now());
      }
    }
    if (!clock.Overdue(ReplyClock::Clock::now())) return false;
    // libcurl keeps a connection whose reply did not come, and says QUIT on it when it lets it
    // go: the server's late reply would be read as QUIT's. The client's side is shut instead.
    ShutSending("TR: A reply did not come in time; no QUIT is sent");
    return true;
  }
  // libcurl says QUIT on a connection even when the server has closed it: once the server has
  // hung up, the client's side is shut too, so that the QUIT fails at once, unsent.
  void HangUpIfServerDid() {
    // A socket not connected yet reads as hung up.
    if (!clock.IsConnected()) return;
    for (curl_socket_t fd : sockets) {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) HangUp();
    }
  }
  void HangUp() {
    serverClosed = true;
    ShutSending("TR: The server closed the connection; no QUIT is sent");
  }
  void ShutSending(const std::string& why) {
    if (hungUp) return;
    hungUp = true;
    for (curl_socket_t fd : sockets) shutdown(fd, SHUT_WR);
    Emit(why);
  }
  void Emit(const std::string& line) const {
    if (trace && *trace) (*trace)(line);
  }
};

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* dialogue = static_cast<Dialogue*>(user);
  // libcurl tells of a failed read, and of the connection it keeps, before it lets the
  // connection go with QUIT: a server that closed without a reply is seen there.
  if (type == CURLINFO_TEXT) dialogue->HangUpIfServerDid();
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  std::string_view text(data, size);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (type == CURLINFO_HEADER_OUT)
      dialogue->Sent(line);
    else
      dialogue->Received(line);
  }
  if (type == CURLINFO_HEADER_IN) dialogue->HangUpIfServerDid();
  return 0;
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<Dialogue*>(user)->sockets.push_back(fd);
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  std::erase(static_cast<Dialogue*>(user)->sockets, fd);
  return close(fd);
}

struct Upload {
  std::string_view rest;
  ReplyClock* clock;
};

// libcurl asks for the next part once it has sent the last one: each call is a part taken.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload->rest.size());
  std::copy_n(upload->rest.data(), n, buffer);
  upload->rest.remove_prefix(n);
  upload->clock->Taken(ReplyClock::Clock::now());
  return n;
}

// libcurl writes the end of the data as soon as the whole message went out (it stops asking
// for more once it has sent the size given). It counts what it wrote, its dot-stuffing
// included: a count at the message's size may come a few stuffed dots early, and a failure
// there is then taken as one after the end (the safe side: the message is not sent again).
bool WholeMessageSent(CURL* handle, size_t size) {
  curl_off_t uploaded = 0;
  return curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
         uploaded >= static_cast<curl_off_t>(size);
}

std::string HostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
  return name;
}

std::string NewMessageId(const std::string& host) {
  std::random_device random;
  char id[40];
  std::snprintf(id, sizeof id, "%08x%08x.%08x", random(), random(), random());
  return std::string(id) + "@" + host;
}

std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

SendResult Failed(MailFailure failure, DWORD error, std::string text, int replyCode = 0) {
  return {error, failure, std::move(text), replyCode, {}};
}

SendResult Unconfirmed(const SmtpServer& server, DWORD error, const std::string& why) {
  return Failed(MailFailure::Unconfirmed, error,
                "The message was handed over to " + server.host + ", but no answer came (" + why +
                    "): the server may or may not have it");
}

SendResult Unfinished(const SmtpServer& server, DWORD error, const std::string& why) {
  return Failed(MailFailure::Unfinished, error,
                "The connection to " + server.host + " ended before the message was handed over (" +
                    why + ")");
}

long Seconds(uint32_t ms) { return static_cast<long>(std::max<uint32_t>(1, (ms + 999) / 1000)); }

// libcurl's connect time-out bounds the connection and the whole opening (the greeting, EHLO,
// STARTTLS, the TLS handshake, EHLO again and AUTH's exchanges), each of which has its own wait.
long OpeningBackstopMs(const SmtpServer& server) {
  constexpr long kOpeningSteps = 8;
  return static_cast<long>(server.connectTimeoutMs) +
         kOpeningSteps * static_cast<long>(server.waits.greetingMs);
}

// Past the longest wait of a reply, by a minute.
long ResponseBackstopSeconds(const SmtpWaits& waits) {
  const uint32_t longest = std::max(
      {waits.greetingMs, waits.mailMs, waits.rcptMs, waits.dataMs, waits.endMs, waits.quitMs});
  return Seconds(longest) + 60;
}

MailFailure Classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return MailFailure::Connect;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return MailFailure::Authentication;
    default:
      return MailFailure::Other;
  }
}

}  // namespace

bool IsAvailable() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  for (const char* const* p = info ? info->protocols : nullptr; p && *p; ++p)
    if (strcasecmp(*p, "smtp") == 0) return true;
  return false;
}

bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']'
                         ? host.substr(1, host.size() - 2)
                         : host;
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

SendResult SendMail(const SmtpServer& server, const OutgoingMail& mail, const TraceSink& trace,
                    const sync::StopRequest* stop) {
  // Every path is written before the server is asked: a recipient that cannot be written fails
  // the message, so that no DATA goes without it. A text without an address names nobody.
  curl::StringList recipients;
  for (const auto& to : mail.to) {
    const SmtpPath path = RecipientPath(to);
    if (!path.fault.empty())
      return Failed(MailFailure::Address, ERROR_INVALID_PARAMETER, path.fault);
    if (path.mailbox.empty()) continue;
    if (!curl::AppendToList(recipients, "<" + path.mailbox + ">"))
      return Failed(MailFailure::Other, ERROR_NOT_ENOUGH_MEMORY, "Out of memory");
  }
  if (!recipients)
    return Failed(MailFailure::Address, ERROR_INVALID_PARAMETER, "No recipient address given");
  // An automatic response goes with the null reverse path (RFC 3834 3.3), whatever its From.
  const SmtpPath sender = mail.automaticResponse ? SmtpPath{} : SenderPath(mail.from);
  if (!sender.fault.empty())
    return Failed(MailFailure::Address, ERROR_INVALID_PARAMETER, sender.fault);
  const std::string helo = HostName();
  const std::string message = BuildMessage(mail, std::time(nullptr), NewMessageId(helo));
  const bool credentials = !server.username.empty();
  const bool loopback = IsLoopbackHost(server.host);
  const std::string url = std::string(server.port == kImplicitTlsPort ? "smtps" : "smtp") + "://" +
                          UrlHost(server.host) + ":" + std::to_string(server.port) + "/" + helo;
  Dialogue dialogue(server);
  dialogue.trace = &trace;
  Upload upload{message, &dialogue.clock};
  char errorText[CURL_ERROR_SIZE] = "";
  const std::string from = "<" + sender.mailbox + ">";
  // After what its callbacks use: the handle's cleanup may still close the connection.
  curl::EasyHandle handle = curl::NewEasyHandle();
  if (!handle) return Failed(MailFailure::Other, ERROR_NOT_ENOUGH_MEMORY, "Out of memory");
  CURL* h = handle.get();

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // The reply clock ends the transfer when a step is overdue; libcurl's own bounds (its connect
  // time-out covers the whole opening, its response time-out each reply, and it has no
  // per-step waits) lie beyond it. No bound on the whole transfer (RFC 5321 4.5.3.2).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, OpeningBackstopMs(server));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseBackstopSeconds(server.waits));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &dialogue);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &dialogue);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &dialogue);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl::ApplyTrustStore(h);
  if (credentials) {
    curl_easy_setopt(h, CURLOPT_USERNAME, server.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, server.password.c_str());
    curl_easy_setopt(h, CURLOPT_USE_SSL,
                     static_cast<long>(loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  } else {
    // Opportunistic TLS (RFC 7435): it guards against reading on the wire, not against a
    // server in the middle, and must not stop a mail that would go in the clear anyway.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  CURLcode code = curl::PerformUntilStopped(h, stop, [&] {
    if (WholeMessageSent(h, message.size())) dialogue.clock.Ended(ReplyClock::Clock::now());
    // libcurl would say QUIT on a connection it keeps, and wait for its 221.
    if (stop && stop->IsRequested()) dialogue.ShutSending("TR: Stopped; no QUIT is sent");
    return dialogue.Overdue();
  });
  if (WholeMessageSent(h, message.size())) dialogue.clock.Ended(ReplyClock::Clock::now());
  // The handle's cleanup says QUIT on a connection it keeps, and waits this long for its 221.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(server.waits.quitMs));
  dialogue.HangUpIfServerDid();
  if (code == CURLE_OK) return {};
  DWORD error = curl::Win32FromCurlCode(code);
  const std::string& missed = dialogue.clock.Missed();
  if (code == CURLE_ABORTED_BY_CALLBACK && !missed.empty()) {
    // libcurl dropped the connection, without QUIT: a late reply would be read as QUIT's.
    if (dialogue.clock.EndSent()) return Unconfirmed(server, ERROR_INTERNET_TIMEOUT, missed);
    if (dialogue.dataSent) return Unfinished(server, ERROR_INTERNET_TIMEOUT, missed);
    return Failed(MailFailure::Connect, ERROR_INTERNET_TIMEOUT,
                  "No answer from " + server.host + ": " + missed);
  }
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return Failed(MailFailure::Stopped, error, "Sending to " + server.host + " was stopped");
  if (code == CURLE_USE_SSL_FAILED && credentials)
    return Failed(
        MailFailure::Authentication, error,
        "SMTP server " + server.host + " offers no STARTTLS; the credentials were not sent");
  // The server's refusal in its own words (libcurl calls a refused message "Weird server reply").
  if (dialogue.messageRefused && Classify(code) == MailFailure::Other) {
    return {error, MailFailure::Refused, dialogue.lastRefusal,
            std::atoi(dialogue.lastRefusal.c_str()), dialogue.lastRefusal};
  }
  std::string text = *errorText ? errorText : curl_easy_strerror(code);
  if (!dialogue.lastRefusal.empty()) text += " (" + dialogue.lastRefusal + ")";
  // The connection ended without the server's answer: after the message's end it may have it.
  // libcurl tells a closed connection as a failed read.
  const std::string why = dialogue.serverClosed ? "the server closed the connection" : text;
  if (dialogue.clock.EndSent() && !dialogue.messageRefused) return Unconfirmed(server, error, why);
  if (dialogue.dataSent && !dialogue.messageRefused) return Unfinished(server, error, why);
  return Failed(Classify(code), error, text);
}

}  // namespace platform::mail
