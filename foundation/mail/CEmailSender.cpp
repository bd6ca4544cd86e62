/*
 * Sends a message through the mail layer and decides from the way that failed whether the built-in
 * client gets a turn. Both ways report failure by throwing, and record its details in the outcome
 * members before they throw. SendMessage's handler reads those members to choose between
 * rethrowing and falling back; callers read them afterwards through the getters. One process-wide
 * flag, shared by all senders, skips the mail layer once it was found unavailable.
 */
#include "foundation/mail/CEmailSender.h"

#include <atomic>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"
#include "platform/com/ComError.h"
#include "platform/http/InternetErrors.h"
#include "platform/mail/SmtpSender.h"

namespace {

// Set once the mail layer is found unavailable; never cleared.
std::atomic<bool> g_internalOnly{false};

// ErrorOf produces these two codes and SendMessage compares against them, so both must use the
// same constants. The login failure is 12015 (0x2EEF), which becomes 0x80072EEF.
const HRESULT kAuthenticationFailed = HRESULT_FROM_WIN32(ERROR_INTERNET_LOGIN_FAILURE);
const HRESULT kStopped = HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED);

HRESULT ErrorOf(const platform::mail::SendResult& result) {
  switch (result.failure) {
    case platform::mail::MailFailure::Authentication:
      return kAuthenticationFailed;
    case platform::mail::MailFailure::Stopped:
      return kStopped;

    default:
      return HRESULT_FROM_WIN32(result.error);
  }
}

}  // namespace

// Only stores its arguments; no connection is made here. The log is kept as a plain pointer and
// used for each trace line, so when not null it must outlive the object.
CEmailSender::CEmailSender(const std::string& server, int port, const std::string& username,
                           const std::string& password, CLogFile* log, EmailTimeouts timeouts,
                           const platform::sync::StopRequest* stop)
    : m_log(log),
      m_server(server),
      m_port(port),
      m_username(username),
      m_password(password),
      m_timeouts(timeouts),
      m_stop(stop) {}

CEmailSender::~CEmailSender() = default;

// Write's answer is dropped: a null or unwritable log does not disturb the sending.
void CEmailSender::Trace(const std::string& line) const { CLogFile::Write(m_log, line); }

// The tests in the handler run in order and the first match rethrows the original error. A 451 to
// a recipient, for example, is rethrown when refusals are final; otherwise it reaches the built-in
// client, which asks the server again.
void CEmailSender::SendMessage(const std::string& from, const std::vector<std::string>& to,
                               const std::string& subject, const std::u16string& body) {
  m_failsAgain = false;
  m_unwritable = false;
  m_handOverUnknown = false;
  m_refusal.clear();
  if (!g_internalOnly) {
    bool sent = false;
    try {
      sent = SendMessageCDOSYS(from, to, subject, body);
    } catch (const platform::com::ComError& e) {
      if (e.Error() == kAuthenticationFailed) {
        // Sending it again without the credentials would relay it unauthenticated.
        Trace("TR: SendMessageCDOSYS failed (authentication), the message is not sent");
        throw;
      }
      if (e.Error() == kStopped) {
        Trace("TR: SendMessageCDOSYS stopped, the message is not sent");
        throw;
      }
      if (m_unwritable) {
        // The built-in client cannot write the address either.
        Trace(
            "TR: SendMessageCDOSYS failed (an address cannot be written), the message is not "
            "sent");
        throw;
      }
      // Must not depend on m_refusalFinal: the next test would let an unconfirmed message through
      // to a second sending when refusals are not final.
      if (m_handOverUnknown) {
        // The server may have it: the other way could deliver it a second time.
        Trace(
            "TR: SendMessageCDOSYS failed once the message's end went out, not sent again (the "
            "server may have it)");
        throw;
      }
      if (m_refused && m_refusalFinal) {
        // The server answered the message itself (the other way would hear the same answer),
        // or may have it already.
        Trace(
            "TR: SendMessageCDOSYS failed (the server refused the message or failed once DATA "
            "went out), not sent again");
        throw;
      }
      Trace("TR: SendMessageCDOSYS failed (CDOSYS Error), will use Internal encoding method");
    } catch (...) {
      Trace("TR: SendMessageCDOSYS failed (CDOSYS Error), will use Internal encoding method");
    }
    // False means that the mail layer is unavailable and nothing was sent, so control goes on to
    // the built-in client.
    if (sent) return;
  }
  SendMessageInternal(from, to, subject, body);
}

// Ends in one of three ways: false before any sending, true once the mail was accepted, or a
// ComError after the outcome members are set.
bool CEmailSender::SendMessageCDOSYS(const std::string& from, const std::vector<std::string>& to,
                                     const std::string& subject, const std::u16string& body) {
  Trace("TR: CEmailSender::SendMessageCDOSYS Entry");
  if (!platform::mail::IsAvailable()) {
    g_internalOnly = true;
    Trace(
        "TR: Could not create CDOSYS Message object, will use Internal SMTP Client from now "
        "onwards");
    return false;
  }
  platform::mail::SmtpServer server;
  server.host = m_server;
  server.port = m_port;
  server.username = m_username;
  server.password = m_password;
  server.connectTimeoutMs = m_timeouts.connectMs;
  server.waits = m_timeouts.smtp;
  // Affects the trace only; the body is converted and sent the same way in either case.
  if (HasWideCharAbove255(body)) Trace("TR: Sending Unicode Email");
  platform::mail::OutgoingMail mail{from, to, subject, WideToNarrow(body), m_automaticResponse};
  platform::mail::SendResult result = platform::mail::SendMail(
      server, mail, [this](const std::string& line) { Trace(line); }, m_stop);
  m_unwritable = false;
  if (result.failure != platform::mail::MailFailure::None) {
    // Wider than a plain refusal: it also covers failures after DATA went out, where a second try
    // could repeat the message.
    m_refused = result.failure == platform::mail::MailFailure::Refused ||
                result.failure == platform::mail::MailFailure::Unconfirmed ||
                result.failure == platform::mail::MailFailure::Unfinished;
    m_handOverUnknown = result.failure == platform::mail::MailFailure::Unconfirmed;
    m_unwritable = result.failure == platform::mail::MailFailure::Address;
    // A refusal with 554 counts as lasting, one with 451 does not. The reply code is looked at for
    // refusals only.
    m_failsAgain = m_unwritable || (result.failure == platform::mail::MailFailure::Refused &&
                                    result.replyCode >= 500);
    m_refusal = result.reply;
    platform::com::ComError error(ErrorOf(result), result.text);
    WriteToLogCOMException(error, "CEmailSender::SendMessageCDOSYS", m_log);
    throw error;
  }
  Trace("TR: CEmailSender::SendMessageCDOSYS Exit");
  return true;
}

// Returns true or throws, which is why SendMessage ignores the result. The outcome is cleared
// again because the mail layer may have left its own: after its 554, a refused connection here
// must not still report that reply.
bool CEmailSender::SendMessageInternal(const std::string& from, const std::vector<std::string>& to,
                                       const std::string& subject, const std::u16string& body) {
  Trace("TR: CEmailSender::SendMessageInternal Entry");
  m_failsAgain = false;
  m_unwritable = false;
  m_handOverUnknown = false;
  m_refusal.clear();
  kelvor::Smtp smtp(m_server, m_port, m_log, m_timeouts.builtIn, m_stop, m_timeouts.smtp);
  smtp.SetAutomaticResponse(m_automaticResponse);
  smtp.SetFrom(from);
  smtp.SetTo(to);
  smtp.SetSubject(subject);
  smtp.SetBody(WideToNarrow(body));
  try {
    smtp.SendMail();
  } catch (const kelvor::SocketException& e) {
    // Copied out before throwing, since the client is local and is destroyed as the exception
    // leaves.
    m_unwritable = smtp.AddressUnwritable();
    m_failsAgain = m_unwritable || smtp.RefusalCode() >= 500;
    m_refusal = smtp.Refusal();
    m_handOverUnknown = smtp.HandOverUnknown();
    // Said as the mail layer says it: the client's own text names only the socket's failure.
    if (m_handOverUnknown) {
      throw kelvor::SocketException("The message was handed over to " + m_server +
                                    ", but no answer came (" + e.what() +
                                    "): the server may or may not have it");
    }
    throw;
  }
  Trace("TR: CEmailSender::SendMessageInternal Exit");
  return true;
}
