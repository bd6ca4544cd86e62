#pragma once
// Sending one e-mail through an SMTP server (in place of the platform's mail component).
// - STARTTLS is used whenever the server offers it; port 465 speaks TLS from the start.
// - Credentials go only over TLS with a verified certificate; on a loopback server (a
//   127.0.0.0/8 or ::1 address, or "localhost") they may go in the clear when the server
//   offers no TLS. Without credentials TLS is opportunistic: the certificate is not checked.
// - The trace sink sees the dialogue as "TX: "/"RX: " lines, the AUTH step masked; the
//   message content is not traced.
// - No QUIT goes out on a connection the server has closed (or announced to close with 421):
//   the server's end of stream is looked for after each reply and before the handle's
//   cleanup.
// - The paths of MAIL FROM and RCPT TO are written as RFC 5321 says (MailAddress.h: a quoted
//   local part stays quoted); a recipient that no path can carry fails the message before the
//   server is reached, and a refused recipient ends the dialogue: no DATA goes out without every
//   recipient accepted.
// Blocking; the time-outs bound it, and a stop request ends it at once (Stopped). Any thread;
// no state between calls.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/HResult.h"
#include "platform/mail/MimeMessage.h"
#include "platform/sync/StopRequest.h"

namespace platform::mail {

struct SmtpServer {
  std::string host;
  int port = 25;
  std::string username;  // empty: no authentication
  std::string password;
  uint32_t connectTimeoutMs = 60000;
  uint32_t totalTimeoutMs = 300000;
};

enum class MailFailure {
  None,
  Address,         // no recipient, or an address that no SMTP path can carry (MailAddress.h):
                   // nothing was sent
  Connect,         // the server could not be reached or did not answer in time
  Authentication,  // the credentials were refused, or could not be sent safely
  Other,           // TLS failures, and any other
  Refused,         // the server answered the sender, a recipient or the message 4xx or 5xx
  Unconfirmed,     // the dialogue ended after the message was handed over (DATA sent) without
                   // the server's answer to it: the mail may or may not have gone
  Stopped,         // the stop request ended the dialogue; the mail may or may not have gone
};

struct SendResult {
  DWORD error = ERROR_SUCCESS;  // a number of platform/http/InternetErrors.h
  MailFailure failure = MailFailure::None;
  std::string text;   // what went wrong, with the server's last reply when there was one; for
                      // Refused the server's refusal alone
  int replyCode = 0;  // Refused: the code of the server's refusal (4xx: try later, 5xx: for good)
  std::string reply;  // Refused: the refusal's line, its code and text as the server wrote them
};

using TraceSink = std::function<void(const std::string& line)>;

[[nodiscard]] SendResult SendMail(const SmtpServer& server, const OutgoingMail& mail,
                                  const TraceSink& trace = {},
                                  const sync::StopRequest* stop = nullptr);

// True when this libcurl can speak SMTP (it may be built without it).
bool IsAvailable();

// True for the names and addresses that only reach this machine.
bool IsLoopbackHost(const std::string& host);

}  // namespace platform::mail
