#include "foundation/net/kelvor/Smtp.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/MailAddress.h"
#include "platform/mail/MimeMessage.h"

namespace kelvor {

namespace {

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string WithoutFinalLineEnd(std::string text) {
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  return text;
}

// A reply without its line end: the text of the exception for a refused command.
std::string ReplyLine(std::string reply) {
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

// Every line that starts with "." gets one more, so that no line of the text can end the
// data early (SMTP transparency).
std::string DotStuff(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 16);
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

}  // namespace

Smtp::Smtp(const std::string& host, int port, CLogFile* log, SocketTimeouts timeouts,
           const platform::sync::StopRequest* stop, platform::mail::SmtpWaits waits)
    : Socket(timeouts, stop), m_waits(waits) {
  m_log = log;
  CallWithLogFileLadder(m_log, "Smtp::Smtp", [&] {
    Trace("TR: Smtp::Smtp Entry");
    Connect(host, port);
    Expect("220", m_waits.greetingMs);
    std::string name = LocalName();
    Write("HELO " + name + "\r\n");
    AwaitReplyWithin(m_waits.greetingMs);
    std::string reply;
    size_t greeting = 0;
    do {
      reply = Reply();
      greeting += reply.size();
      if (greeting > kMaxReplyBytes)
        DropConnection("Smtp::Smtp - reply longer than " + std::to_string(kMaxReplyBytes) +
                       " bytes");
    } while (reply.starts_with("220"));
    if (!reply.starts_with("250")) throw SocketException(ReplyLine(reply));
    m_greeted = true;
    Trace("TR: Smtp::Smtp Exit");
  });
}

Smtp::~Smtp() {
  if (m_greeted && !StopRequested()) {
    // A QUIT on a connection the server closed failed and wrote its own event-log record.
    if (m_closing || PeerHasClosed()) {
      Trace("TR: The server closed the connection; no QUIT is sent");
    } else if (m_unanswered) {
      Trace("TR: A reply did not come in time; no QUIT is sent");
    } else {
      CallWithEventLogLadder("Smtp::~Smtp", [&] {
        CallWithLogFileLadder(m_log, "Smtp::~Smtp", [&] {
          Write("QUIT\r\n");
          Expect("221", m_waits.quitMs);
        });
      });
    }
  }
  Disconnect();
}

std::string Smtp::Reply() {
  try {
    return Response("\n");
  } catch (const SocketException&) {
    m_unanswered = true;
    throw;
  }
}

std::string Smtp::Expect(const char* code, uint32_t waitMs) {
  AwaitReplyWithin(waitMs);
  std::string reply = Reply();
  if (!reply.starts_with(code)) {
    // 421 closes the connection (RFC 5321 3.8).
    m_closing = m_closing || reply.starts_with("421");
    m_refusalCode = std::atoi(reply.c_str());
    m_refusal = ReplyLine(reply);
    throw SocketException(m_refusal);
  }
  return reply;
}

void Smtp::Unwritable(const std::string& fault) {
  m_unwritable = true;
  throw SocketException(fault);
}

std::string Smtp::ComposeMessage() const {
  std::vector<std::string> to;
  for (const auto& r : m_to) {
    std::string trimmed = TrimString(ReplaceCRLF(r, ' '));
    if (!trimmed.empty()) to.push_back(trimmed);
  }
  // Folded, with encoded-words for what a line cannot hold: a relay that keeps to RFC 5322's
  // 998 octets refused a From, To or Subject of a thousand characters on one line.
  const std::string headers = platform::mail::UnstructuredHeader("Subject", m_subject) + "\r\n" +
                              platform::mail::MailboxHeader("To", to) + "\r\n" +
                              platform::mail::MailboxHeader("From", {m_from}) + "\r\n" +
                              (m_automaticResponse ? "Auto-Submitted: auto-replied\r\n" : "");
  platform::mail::EncodedBody body = platform::mail::EncodeBody(m_body);
  const std::string text = WithoutFinalLineEnd(body.text) + "\r\n.\r\n";
  // A body line over 998 octets needs a transfer encoding as well.
  if (IsAscii(m_subject) && IsAscii(m_from) && std::all_of(to.begin(), to.end(), IsAscii) &&
      body.transferEncoding == "7bit")
    return headers + "\r\n" + text;
  return headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8"
         "\r\nContent-Transfer-Encoding: " +
         body.transferEncoding + "\r\n\r\n" + text;
}

void Smtp::SendMail() { Send(ComposeMessage()); }

void Smtp::Send(const std::string& message) {
  CallWithLogFileLadder(m_log, "Smtp::Send", [&] {
    Trace("TR: Smtp::Send Entry");
    m_refusalCode = 0;
    m_refusal.clear();
    m_unwritable = false;
    m_endSent = false;
    // Every path is written before the first command: a recipient that no path can carry fails
    // the message, so that no DATA goes without it.
    std::vector<std::string> recipients;
    for (const auto& recipient : m_to) {
      const platform::mail::SmtpPath path = platform::mail::RecipientPath(recipient);
      if (!path.fault.empty()) Unwritable(path.fault);
      if (!path.mailbox.empty()) recipients.push_back(path.mailbox);
    }
    if (recipients.empty()) Unwritable("No recipient address given");
    // An automatic response goes with the null reverse path (RFC 3834 3.3), whatever its From.
    const platform::mail::SmtpPath sender =
        m_automaticResponse ? platform::mail::SmtpPath{} : platform::mail::SenderPath(m_from);
    if (!sender.fault.empty()) Unwritable(sender.fault);
    Write("MAIL FROM:<" + sender.mailbox + ">\r\n");
    Expect("250", m_waits.mailMs);
    for (const std::string& path : recipients) {
      Write("RCPT TO:<" + path + ">\r\n");
      Expect("250", m_waits.rcptMs);
    }
    Write("DATA\r\n");
    Expect("354", m_waits.dataMs);
    // The final ".\r\n" of the message ends the data and is not stuffed.
    std::string data = message;
    std::string end;
    if (data.ends_with("\r\n.\r\n")) {
      data.resize(data.size() - 3);
      end = ".\r\n";
    }
    WriteBlocks(DotStuff(data) + end, m_waits.blockMs);
    m_endSent = !end.empty();
    Expect("250", m_waits.endMs);
    Trace("TR: Smtp::Send Exit");
  });
}

}  // namespace kelvor
