#include "foundation/net/kelvor/Smtp.h"

#include <algorithm>

#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"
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
           const platform::sync::StopRequest* stop)
    : Socket(timeouts, stop) {
  m_log = log;
  CallWithLogFileLadder(m_log, "Smtp::Smtp", [&] {
    Trace("TR: Smtp::Smtp Entry");
    Connect(host, port);
    Expect("220");
    std::string name = LocalName();
    Write("HELO " + name + "\r\n");
    std::string reply;
    size_t greeting = 0;
    do {
      reply = Response("\n");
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
  if (m_greeted && !StopRequested() && IsSocketOpen()) {
    CallWithEventLogLadder("Smtp::~Smtp", [&] {
      CallWithLogFileLadder(m_log, "Smtp::~Smtp", [&] {
        Write("QUIT\r\n");
        Expect("221");
      });
    });
  }
  Disconnect();
}

std::string Smtp::Expect(const char* code) {
  std::string reply = Response("\n");
  if (!reply.starts_with(code)) throw SocketException(ReplyLine(reply));
  return reply;
}

std::string Smtp::ComposeMessage() const {
  std::string subject = ReplaceCRLF(m_subject, ' ');
  std::string from = ReplaceCRLF(m_from, ' ');
  std::vector<std::string> to;
  for (const auto& r : m_to) to.push_back(ReplaceCRLF(r, ' '));
  bool plain = IsAscii(subject) && IsAscii(from) && IsAscii(m_body) &&
               std::all_of(to.begin(), to.end(), IsAscii);
  if (plain) {
    return "Subject: " + subject + "\r\nTo: " + JoinStrings(to, ", ", "", "", true, true) +
           "\r\nFrom: " + from + "\r\n\r\n" + WithoutFinalLineEnd(platform::mail::ToCrlf(m_body)) +
           "\r\n.\r\n";
  }
  std::vector<std::string> encodedTo;
  for (const auto& r : to) {
    std::string trimmed = TrimString(r);
    if (!trimmed.empty()) encodedTo.push_back(platform::mail::EncodeMailbox(trimmed));
  }
  platform::mail::EncodedBody body = platform::mail::EncodeBody(m_body);
  return "Subject: " + platform::mail::EncodeHeaderText(subject) +
         "\r\nTo: " + JoinStrings(encodedTo, ", ", "", "", false, true) +
         "\r\nFrom: " + platform::mail::EncodeMailbox(from) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8"
         "\r\nContent-Transfer-Encoding: " +
         body.transferEncoding + "\r\n\r\n" + WithoutFinalLineEnd(body.text) + "\r\n.\r\n";
}

void Smtp::SendMail() { Send(ComposeMessage()); }

void Smtp::Send(const std::string& message) {
  CallWithLogFileLadder(m_log, "Smtp::Send", [&] {
    Trace("TR: Smtp::Send Entry");
    Write("MAIL FROM:<" + ExtractEmailAddress(m_from) + ">\r\n");
    Expect("250");
    for (const auto& recipient : m_to) {
      std::string address = ExtractEmailAddress(recipient);
      if (address.empty()) continue;
      Write("RCPT TO:<" + address + ">\r\n");
      Expect("250");
    }
    Write("DATA\r\n");
    Expect("354");
    // The final ".\r\n" of the message ends the data and is not stuffed.
    std::string data = message;
    std::string end;
    if (data.ends_with("\r\n.\r\n")) {
      data.resize(data.size() - 3);
      end = ".\r\n";
    }
    Write(DotStuff(data) + end);
    Expect("250");
    Trace("TR: Smtp::Send Exit");
  });
}

}  // namespace kelvor
