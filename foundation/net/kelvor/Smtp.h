#pragma once
// The built-in SMTP client: greets the server on construction (HELO with the local host
// name), sends one plain-text message with SendMail, and says QUIT on destruction. It does
// not authenticate and does not use TLS.
// Messages with text beyond ASCII, or with a body line over 998 octets, carry MIME headers
// (UTF-8, quoted-printable or base64 body); others are written as plain RFC 5322 text. The
// header fields are the mail layer's (platform/mail/MimeMessage.h): folded, with encoded-words
// for what a line cannot hold. Header values cannot carry line breaks into the message; body
// lines end in CRLF and a line that starts with "." is sent with one more.
// Each reply is awaited as RFC 5321 4.5.3.2 says (platform/mail/SmtpWaits.h: the greeting and
// HELO's 5 minutes, MAIL and RCPT 5, DATA 2, each block of the message 3, its end 10): a reply
// within its wait is the reply however long the server was silent; past it the send fails
// with "socket read failed (Overall Timeout)". QUIT's reply waits quitMs.
// Failures throw SocketException (the server's reply line for a refused command); the
// constructor and Send also write them to the log as "EX: " lines. The greeting lines read
// after HELO are at most kMaxReplyBytes together, within the one wait of the HELO exchange;
// more fails with "Smtp::Smtp - reply longer than ..." and drops the connection.

#include <string>
#include <vector>

#include "foundation/net/kelvor/Socket.h"
#include "platform/mail/SmtpWaits.h"

namespace kelvor {

class Smtp : public Socket {
 public:
  static constexpr size_t kMaxReplyBytes = 1024 * 1024;

  // The socket's time-outs bound the connect, the commands' writes and nothing else.
  Smtp(const std::string& host, int port, CLogFile* log, SocketTimeouts timeouts = {},
       const platform::sync::StopRequest* stop = nullptr, platform::mail::SmtpWaits waits = {});
  // QUIT, but not after a stop, nor on a connection that the server closed or announced to
  // close (421), nor on one whose reply did not come (a late reply would be read as QUIT's):
  // that is just closed. A failure is logged and reported to the event log, never thrown.
  ~Smtp() override;

  void SetFrom(const std::string& from) { m_from = from; }
  void SetTo(const std::vector<std::string>& to) { m_to = to; }
  void SetSubject(const std::string& subject) { m_subject = subject; }
  void SetBody(const std::string& body) { m_body = body; }  // UTF-8
  // An automatic response to a mail (RFC 3834): sent with MAIL FROM:<> and the header
  // "Auto-Submitted: auto-replied"; From stays as set.
  void SetAutomaticResponse(bool response) { m_automaticResponse = response; }

  // Composes the message from the fields and sends it.
  void SendMail();
  // MAIL FROM, RCPT TO for each recipient, DATA and the message. The paths are written as RFC
  // 5321 says (platform/mail/MailAddress.h: a quoted local part stays quoted); a recipient text
  // without an address (blank, words only) names nobody. A recipient (or sender) that no path
  // can carry, or no recipient at all, fails before MAIL FROM: no DATA goes out without every
  // recipient.
  void Send(const std::string& message);
  // After Send failed: the code of the server's refusal of the sender, a recipient or the
  // message (4xx: try later, 5xx: for good); 0 when it failed otherwise.
  int RefusalCode() const { return m_refusalCode; }
  // After Send failed on a refusal: the server's reply line, its code and text.
  const std::string& Refusal() const { return m_refusal; }
  // After Send failed: an address could not be written as a path (the same message would fail
  // again).
  bool AddressUnwritable() const { return m_unwritable; }
  // After Send failed: the whole message, its final "." included, was sent and no reply to it
  // came (the connection ended, or the server was silent past its wait): the server may or
  // may not have taken it. False when the server refused it, or when the end was not sent.
  bool HandOverUnknown() const { return m_endSent && m_unanswered; }

  // The message text that SendMail sends (before dot-stuffing).
  std::string ComposeMessage() const;

 private:
  // Reads a reply within waitMs and throws it as the exception text unless it starts with code.
  std::string Expect(const char* code, uint32_t waitMs);
  // Response, remembering a failure to get it (no QUIT on a dialogue out of step).
  std::string Reply();
  [[noreturn]] void Unwritable(const std::string& fault);

  std::string m_body;
  std::string m_from;
  std::vector<std::string> m_to;
  std::string m_subject;
  bool m_automaticResponse = false;
  bool m_greeted = false;
  bool m_closing = false;  // the server answered 421: it closes the connection
  platform::mail::SmtpWaits m_waits;
  bool m_unanswered = false;  // a reply did not come
  bool m_endSent = false;     // the message's final "." went out
  int m_refusalCode = 0;
  std::string m_refusal;
  bool m_unwritable = false;
};

}  // namespace kelvor
