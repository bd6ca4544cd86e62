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
// - Each step of the server is awaited as RFC 5321 4.5.3.2 says (SmtpWaits.h), by a clock of
//   the layer's own (ReplyClock.h: libcurl knows one wait for every reply, and bounds the
//   connection and the whole opening together); a reply within its wait is the reply. There is
//   no bound on the whole dialogue. A step overdue ends the dialogue without QUIT.
// - An automatic response (OutgoingMail::automaticResponse) goes with MAIL FROM:<>.
// Blocking; the waits bound it, and a stop request ends it at once (Stopped). Any thread;
// no state between calls.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/HResult.h"
#include "platform/mail/MimeMessage.h"
#include "platform/mail/SmtpWaits.h"
#include "platform/sync/StopRequest.h"

namespace platform::mail {

struct SmtpServer {
  std::string host;
  int port = 25;
  std::string username;  // empty: no authentication
  std::string password;
  uint32_t connectTimeoutMs = 60000;  // the connection itself
  SmtpWaits waits;                    // each step of the server after it
};

enum class MailFailure {
  None,
  Address,         // no recipient, or an address that no SMTP path can carry (MailAddress.h):
                   // nothing was sent
  Connect,         // the server could not be reached, or a step before DATA did not come in
                   // time
  Authentication,  // the credentials were refused, or could not be sent safely
  Other,           // TLS failures, and any other
  Refused,         // the server answered the sender, a recipient or the message 4xx or 5xx
  Unconfirmed,     // the whole message was handed over (its end sent) and the server's answer
                   // to it did not come (the connection ended, or the wait passed): the mail
                   // may or may not have gone
  Unfinished,      // the dialogue ended after DATA went out and before the message's end: the
                   // server does not have the mail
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
