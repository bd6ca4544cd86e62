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

namespace platform::mail {

namespace {

constexpr int kImplicitTlsPort = 465;

// Turns libcurl's debug output into trace lines and remembers the server's last reply.
// Everything the client sends from "AUTH" until the server ends the exchange is masked.
struct Dialogue {
  const TraceSink* trace = nullptr;
  bool masking = false;
  std::string lastRefusal;             // the server's last 4xx or 5xx reply
  bool messageRefused = false;         // that reply answered the sender, a recipient or the message
  std::string lastCommand;             // the verb of the last command sent, upper case
  bool dataSent = false;               // the DATA command went out: the message is on its way
  std::vector<curl_socket_t> sockets;  // open, through OpenSocket and CloseSocket
  bool hungUp = false;                 // the server closed its side, or said it would

  void Sent(std::string_view line) {
    lastCommand.clear();
    for (char c : line.substr(0, line.find(' '))) {
      if (c == '\r' || c == '\n') break;
      lastCommand += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    dataSent = dataSent || lastCommand == "DATA";
    if (line.size() >= 5 && strncasecmp(line.data(), "AUTH ", 5) == 0) {
      masking = true;
      std::string_view rest = line.substr(5);
      size_t blank = rest.find(' ');
      Emit("TX: AUTH " + std::string(rest.substr(0, blank)) +
           (blank == std::string_view::npos ? "" : " ****"));
    } else {
      Emit(masking ? std::string("TX: ****") : "TX: " + std::string(line));
    }
  }
  void Received(std::string_view line) {
    if (line.starts_with("4") || line.starts_with("5")) {
      lastRefusal = line;
      messageRefused = lastCommand == "MAIL" || lastCommand == "RCPT" || lastCommand == "DATA";
    }
    if (!line.starts_with("334")) masking = false;
    Emit("RX: " + std::string(line));
    // 421 closes the connection (RFC 5321 3.8).
    if (line.starts_with("421")) HangUp();
  }
  // libcurl says QUIT on a connection even when the server has closed it: once the server has
  // hung up, the client's side is shut too, so that the QUIT fails at once, unsent.
  void HangUpIfServerDid() {
    for (curl_socket_t fd : sockets) {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) HangUp();
    }
  }
  void HangUp() {
    if (hungUp) return;
    hungUp = true;
    for (curl_socket_t fd : sockets) shutdown(fd, SHUT_WR);
    Emit("TR: The server closed the connection; no QUIT is sent");
  }
  void Emit(const std::string& line) const {
    if (trace && *trace) (*trace)(line);
  }
};

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  auto* dialogue = static_cast<Dialogue*>(user);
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
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload->rest.size());
  std::copy_n(upload->rest.data(), n, buffer);
  upload->rest.remove_prefix(n);
  return n;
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
  const SmtpPath sender = SenderPath(mail.from);
  if (!sender.fault.empty())
    return Failed(MailFailure::Address, ERROR_INVALID_PARAMETER, sender.fault);
  const std::string helo = HostName();
  const std::string message = BuildMessage(mail, std::time(nullptr), NewMessageId(helo));
  const bool credentials = !server.username.empty();
  const bool loopback = IsLoopbackHost(server.host);
  const std::string url = std::string(server.port == kImplicitTlsPort ? "smtps" : "smtp") + "://" +
                          UrlHost(server.host) + ":" + std::to_string(server.port) + "/" + helo;
  Upload upload{message};
  Dialogue dialogue;
  dialogue.trace = &trace;
  char errorText[CURL_ERROR_SIZE] = "";
  const std::string from = "<" + sender.mailbox + ">";
  // After what its callbacks use: the handle's cleanup may still close the connection.
  curl::EasyHandle handle = curl::NewEasyHandle();
  if (!handle) return Failed(MailFailure::Other, ERROR_NOT_ENOUGH_MEMORY, "Out of memory");
  CURL* h = handle.get();

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.connectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(server.totalTimeoutMs));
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

  CURLcode code = curl::PerformUntilStopped(h, stop);
  // The handle's cleanup says QUIT on a connection it keeps.
  dialogue.HangUpIfServerDid();
  if (code == CURLE_OK) return {};
  DWORD error = curl::Win32FromCurlCode(code);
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
  // The server has the message, or part of it, and said nothing (it closed the connection).
  if (dialogue.dataSent && !dialogue.messageRefused) {
    return Failed(MailFailure::Unconfirmed, error,
                  "The connection to " + server.host +
                      " ended once the message was handed over, without the server's answer (" +
                      text + ")");
  }
  return Failed(Classify(code), error, text);
}

}  // namespace platform::mail
