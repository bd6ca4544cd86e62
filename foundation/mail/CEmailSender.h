#pragma once
// Sends one plain-text e-mail to a list of recipients through an SMTP server: first through
// the mail layer (STARTTLS when offered, authentication when a user name is set), then,
// when that fails, through the built-in client (kelvor::Smtp), which does not authenticate.
// An authentication failure is final: the message is not sent again without it. So is an
// address that no SMTP path can carry (the built-in client cannot write it either). With
// SetRefusalFinal, so is a refusal of the sender, a recipient or the message by the server (a
// 4xx or 5xx answer), which the built-in client would hear again, and a failure once DATA went
// out (a server that closes the connection at DATA, or falls silent after it): one try is one
// message sent.
// Both ways wait for each step of the server as RFC 5321 4.5.3.2 says (EmailTimeouts::smtp);
// a reply within its wait is the reply. A message whose end was sent and whose answer did not
// come is told apart (HandOverUnknown): the server may have it.
// With SetAutomaticResponse, the messages are automatic responses to a mail (RFC 3834): sent
// with the null reverse path (MAIL FROM:<>) and "Auto-Submitted: auto-replied"; From stays.
// Once the mail layer is found unavailable, the built-in client alone is used for the rest
// of the process. With a stop request, a stop ends the sending at once, on either way,
// and the message is not tried again the other way. Trace lines go to the log when there
// is one; passwords never do.
// One thread at a time uses an object.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/net/kelvor/Socket.h"
#include "platform/mail/SmtpWaits.h"
#include "platform/sync/StopRequest.h"

class CLogFile;

struct EmailTimeouts {
  uint32_t connectMs = 60000;      // the mail layer's connect time-out
  platform::mail::SmtpWaits smtp;  // each step of the server, both ways (RFC 5321's waits)
  kelvor::SocketTimeouts builtIn;  // the built-in client's connect and command writes
};

class CEmailSender {
 public:
  // stop (not owned, may be null) must outlive the object.
  CEmailSender(const std::string& server, int port, const std::string& username,
               const std::string& password, CLogFile* log, EmailTimeouts timeouts = {},
               const platform::sync::StopRequest* stop = nullptr);
  virtual ~CEmailSender();

  // Throws the built-in client's SocketException when both ways fail, or the mail layer's
  // ComError when the credentials were refused or could not be sent safely
  // (HRESULT_FROM_WIN32(ERROR_INTERNET_LOGIN_FAILURE)) or when the stop ended it
  // (HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED)).
  // A refusal by the server (see above) is not tried again the other way.
  void SetRefusalFinal(bool final) { m_refusalFinal = final; }
  void SetAutomaticResponse(bool response) { m_automaticResponse = response; }
  void SendMessage(const std::string& from, const std::vector<std::string>& to,
                   const std::string& subject, const std::u16string& body);
  // After SendMessage threw: the same message would fail again: the server refused the
  // sender, a recipient or the message for good (a 5xx answer, RFC 5321 4.2.1), or an address
  // cannot be written as an SMTP path (platform/mail/MailAddress.h; then neither way is tried
  // further, and the server never hears the message).
  bool FailsAgain() const { return m_failsAgain; }
  // After SendMessage threw: the server's refusal of the sender, a recipient or the message, its
  // reply line (code and text) as the server wrote it, whichever way heard it; empty when the
  // server refused nothing.
  const std::string& Refusal() const { return m_refusal; }
  // After SendMessage threw: an address cannot be written as an SMTP path.
  bool AddressUnwritable() const { return m_unwritable; }
  // After SendMessage threw: the whole message was handed over (its end sent) and the server's
  // answer did not come (the connection ended, or the server was silent past the wait): it may
  // or may not have the message, and sending it again may deliver it twice. The failure's text
  // says so: "The message was handed over to <server>, but no answer came (<why>): ...".
  bool HandOverUnknown() const { return m_handOverUnknown; }

  // False when the mail layer is unavailable; throws platform::com::ComError when it fails.
  bool SendMessageCDOSYS(const std::string& from, const std::vector<std::string>& to,
                         const std::string& subject, const std::u16string& body);
  bool SendMessageInternal(const std::string& from, const std::vector<std::string>& to,
                           const std::string& subject, const std::u16string& body);

 private:
  void Trace(const std::string& line) const;

  CLogFile* m_log;
  std::string m_server;
  int m_port;
  std::string m_username;
  std::string m_password;
  EmailTimeouts m_timeouts;
  const platform::sync::StopRequest* m_stop;
  bool m_refused = false;  // the mail layer's last failure was the server's refusal, or came
                           // after DATA went out
  bool m_refusalFinal = false;
  bool m_automaticResponse = false;
  bool m_handOverUnknown = false;
  bool m_unwritable = false;  // the last failure: an address no path can carry
  bool m_failsAgain = false;
  std::string m_refusal;
};
