#include "emailgw/smtplistener/SmtpDialogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace emailgw::smtplistener {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::string Reply(std::string_view text) { return std::string(text) + "\r\n"; }

// RFC 5321 4.1.2 read as a receiver reads it, with the leniency of the mail that reaches it:
// dots in a local part anywhere, 8-bit characters (UTF-8 local parts and domains), and a
// mailbox without a domain (a local user). A path the processor could not read back as one
// address (a blank, ',' or ';' outside a quoted string) is refused.
bool IsAtext(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u > 32 && u < 127 &&
                       std::string_view("()<>[]:;@\\,.\"").find(c) == std::string_view::npos);
}

// A quoted string from its opening '"' (RFC 5321 Quoted-string: qtextSMTP and quoted-pairSMTP,
// 8-bit characters too); the position after its closing '"', or npos.
size_t QuotedStringEnd(std::string_view text, size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    const auto u = static_cast<unsigned char>(text[pos]);
    if (text[pos] == '"') return pos + 1;
    if (text[pos] == '\\') {
      if (pos + 1 >= text.size()) return std::string_view::npos;
      const auto next = static_cast<unsigned char>(text[++pos]);
      if (next < 32 || next == 127) return std::string_view::npos;
    } else if (u < 32 || u == 127) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Local-part ["@" (Domain / address-literal)] from pos; the position after it, or npos.
size_t MailboxEnd(std::string_view text, size_t pos) {
  const size_t start = pos;
  while (pos < text.size() && text[pos] != '@') {
    if (text[pos] == '"') {
      pos = QuotedStringEnd(text, pos);
      if (pos == std::string_view::npos) return pos;
    } else if (IsAtext(text[pos]) || text[pos] == '.') {
      ++pos;
    } else {
      break;
    }
  }
  if (pos == start) return std::string_view::npos;
  if (pos == text.size() || text[pos] != '@') return pos;
  const size_t domain = ++pos;
  if (pos < text.size() && text[pos] == '[') {
    // An address literal: dtext up to the ']'.
    while (++pos < text.size() && text[pos] != ']') {
      const auto u = static_cast<unsigned char>(text[pos]);
      if (u <= 32 || u == 127 || text[pos] == '[' || text[pos] == '\\')
        return std::string_view::npos;
    }
    return pos < text.size() ? pos + 1 : std::string_view::npos;
  }
  while (pos < text.size() && (IsAtext(text[pos]) || text[pos] == '.')) ++pos;
  return pos == domain ? std::string_view::npos : pos;
}

// The source route "@a,@b:" that may open a path (RFC 5321 4.1.2 A-d-l: accepted and ignored);
// the position after its ':', or npos.
size_t RouteEnd(std::string_view text, size_t pos) {
  for (;;) {
    if (pos >= text.size() || text[pos] != '@') return std::string_view::npos;
    const size_t end = MailboxEnd(text, pos + 1);
    if (end == std::string_view::npos || end >= text.size()) return std::string_view::npos;
    pos = end;
    if (text[pos] == ':') return pos + 1;
    if (text[pos] != ',') return std::string_view::npos;
    ++pos;
  }
}

// "FROM:<path> params" after the verb: the path's mailbox as written (a route left out; "" for
// the null path "<>") and the parameters after it. A client that leaves the brackets out may
// give the mailbox alone. False when the keyword or the path is missing or malformed.
bool SplitPath(std::string_view argument, std::string_view keyword, std::string& mailbox,
               std::string_view& params) {
  if (argument.size() < keyword.size() || Upper(argument.substr(0, keyword.size())) != keyword)
    return false;
  const std::string_view rest = Trim(argument.substr(keyword.size()));
  if (rest.empty()) return false;
  const bool bracketed = rest.front() == '<';
  size_t start = bracketed ? 1 : 0;
  if (bracketed && rest.size() > 1 && rest[1] == '>') {
    mailbox.clear();
    params = Trim(rest.substr(2));
    return true;
  }
  if (bracketed && start < rest.size() && rest[start] == '@') {
    start = RouteEnd(rest, start);
    if (start == std::string_view::npos) return false;
  }
  size_t end = MailboxEnd(rest, start);
  if (end == std::string_view::npos) return false;
  mailbox = std::string(rest.substr(start, end - start));
  if (bracketed) {
    if (end >= rest.size() || rest[end] != '>') return false;
    ++end;
  }
  if (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') return false;
  params = Trim(rest.substr(end));
  return true;
}

}  // namespace

SmtpDialogue::SmtpDialogue(std::string serverName, SmtpLimits limits, Deliver deliver,
                           MessageBudget* budget)
    : m_name(std::move(serverName)),
      m_limits(limits),
      m_deliver(std::move(deliver)),
      m_budget(budget) {}

SmtpDialogue::~SmtpDialogue() { DropMessage(); }

void SmtpDialogue::DropMessage() {
  std::string().swap(m_message);
  if (m_budget) m_budget->Give(m_taken);
  m_taken = 0;
}

std::string SmtpDialogue::Greeting() const {
  return Reply("220 " + m_name + " ESMTP service ready");
}

void SmtpDialogue::ResetTransaction() {
  m_inTransaction = false;
  m_inData = false;
  m_atLineStart = false;
  m_oversize = false;
  m_overBudget = false;
  m_recipients.clear();
  m_reversePath.clear();
  m_traceBytes = 0;
  DropMessage();
}

std::string SmtpDialogue::OnOverlongLine() {
  if (m_closed || m_inOverlongLine) return {};
  m_inOverlongLine = true;
  if (m_inData) {
    m_oversize = true;
    DropMessage();
    return {};
  }
  return Reply("500 Line too long");
}

std::string SmtpDialogue::OnLine(std::string_view line) {
  if (m_closed) return {};
  if (m_inOverlongLine) {
    // The rest of a line already refused: its end still counts for the message's framing.
    m_inOverlongLine = false;
    m_atLineStart = line.ends_with("\r\n");
    return {};
  }
  if (m_inData) return DataLine(line);
  if (line.size() > m_limits.maxLineLength) return Reply("500 Line too long");
  std::string_view text = Trim(line);
  size_t space = std::min(text.find(' '), text.size());
  return Command(Upper(text.substr(0, space)), Trim(text.substr(space)));
}

std::string SmtpDialogue::DataLine(std::string_view line) {
  if (m_atLineStart) {
    if (line == ".\r\n") return EndOfData();
    // A line of the message that starts with "." was sent with one more.
    if (line.starts_with(".")) line.remove_prefix(1);
  }
  // Only CRLF ends a line: after a bare LF the next "." is text, not the end of the message.
  m_atLineStart = line.ends_with("\r\n");
  if (m_oversize || m_overBudget) return {};
  if (m_message.size() - std::min(m_traceBytes, m_message.size()) + line.size() >
      m_limits.maxMessageSize) {
    m_oversize = true;
    DropMessage();
  } else if (m_budget && !m_budget->Take(line.size())) {
    m_overBudget = true;
    DropMessage();
  } else {
    m_taken += m_budget ? line.size() : 0;
    m_message.append(line);
  }
  return {};
}

std::string SmtpDialogue::Command(std::string_view verb, std::string_view argument) {
  if (verb == "HELO" || verb == "EHLO") {
    if (argument.empty()) return Reply("501 Syntax: " + std::string(verb) + " hostname");
    ResetTransaction();
    m_greeted = true;
    ++m_steps;
    if (verb == "HELO") return Reply("250 " + m_name);
    return Reply("250-" + m_name + " greets " + std::string(argument)) + Reply("250-PIPELINING") +
           Reply("250-SIZE " + std::to_string(m_limits.maxMessageSize)) + Reply("250-8BITMIME") +
           Reply("250 HELP");
  }
  if (verb == "MAIL") return Mail(argument);
  if (verb == "RCPT") return Rcpt(argument);
  if (verb == "DATA") {
    if (!argument.empty()) return Reply("501 Syntax: DATA");
    if (!m_inTransaction) return Reply("503 Bad sequence of commands: MAIL first");
    if (m_recipients.empty()) return Reply("503 Bad sequence of commands: no valid recipients");
    m_inData = true;
    m_atLineStart = true;
    ++m_steps;
    // The listener makes the final delivery: the reverse path goes in front of the message as
    // its Return-Path (RFC 5321 4.4), above any the sender wrote. Neither its size nor the
    // budget count it: it is one command line long.
    m_message = "Return-Path: <" + m_reversePath + ">\r\n";
    m_traceBytes = m_message.size();
    return Reply("354 Start mail input; end with <CRLF>.<CRLF>");
  }
  if (verb == "RSET") {
    ResetTransaction();
    return Reply("250 OK");
  }
  if (verb == "NOOP") return Reply("250 OK");
  if (verb == "QUIT") {
    m_closed = true;
    return Reply("221 " + m_name + " closing connection");
  }
  if (verb == "VRFY") {
    if (argument.empty()) return Reply("501 Syntax: VRFY address");
    return Reply("252 Cannot VRFY user, but will accept message for delivery");
  }
  if (verb == "HELP")
    return Reply("214 Commands: HELO EHLO MAIL RCPT DATA RSET NOOP QUIT VRFY HELP");
  if (verb == "EXPN" || verb == "TURN" || verb == "ETRN" || verb == "BDAT" || verb == "STARTTLS" ||
      verb == "AUTH")
    return Reply("502 Command not implemented");
  return Reply("500 Command not recognized");
}

std::string SmtpDialogue::Mail(std::string_view argument) {
  if (!m_greeted) return Reply("503 Bad sequence of commands: HELO or EHLO first");
  if (m_inTransaction) return Reply("503 Bad sequence of commands: nested MAIL");
  std::string path;
  std::string_view params;
  if (!SplitPath(argument, "FROM:", path, params)) return Reply("501 Syntax: MAIL FROM:<address>");
  while (!params.empty()) {
    size_t end = std::min(params.find(' '), params.size());
    std::string param = Upper(params.substr(0, end));
    params = Trim(params.substr(end));
    if (param.starts_with("SIZE=")) {
      unsigned long long size = 0;
      auto [p, ec] = std::from_chars(param.data() + 5, param.data() + param.size(), size);
      if (ec != std::errc() || p != param.data() + param.size())
        return Reply("501 Syntax: SIZE=<number>");
      if (size > m_limits.maxMessageSize)
        return Reply("552 Message size exceeds fixed maximum message size");
    } else if (param != "BODY=7BIT" && param != "BODY=8BITMIME") {
      return Reply("555 MAIL FROM parameters not recognized or not implemented");
    }
  }
  ResetTransaction();
  m_inTransaction = true;
  m_reversePath = std::move(path);
  ++m_steps;
  return Reply("250 OK");
}

std::string SmtpDialogue::Rcpt(std::string_view argument) {
  if (!m_inTransaction) return Reply("503 Bad sequence of commands: MAIL first");
  std::string path;
  std::string_view params;
  if (!SplitPath(argument, "TO:", path, params) || path.empty())
    return Reply("501 Syntax: RCPT TO:<address>");
  if (!params.empty()) return Reply("555 RCPT TO parameters not recognized or not implemented");
  if (m_recipients.size() >= m_limits.maxRecipients) return Reply("452 Too many recipients");
  m_recipients.push_back(path);
  ++m_steps;
  return Reply("250 OK");
}

std::string SmtpDialogue::EndOfData() {
  const bool oversize = m_oversize;
  const bool overBudget = m_overBudget;
  std::string recipients;
  for (const std::string& r : m_recipients) recipients += (recipients.empty() ? "" : ", ") + r;
  std::string message = std::move(m_message);
  // The budget is given back once the message is gone, whatever the delivery did.
  struct GiveBack {
    std::string& message;
    MessageBudget* budget;
    size_t taken;
    ~GiveBack() {
      std::string().swap(message);
      if (budget) budget->Give(taken);
    }
  } giveBack{message, m_budget, std::exchange(m_taken, 0)};
  ResetTransaction();
  ++m_steps;
  if (oversize) return Reply("552 Message size exceeds fixed maximum message size");
  if (overBudget)
    return Reply("451 Requested action aborted: insufficient system resources, try again later");
  switch (m_deliver(recipients, message)) {
    case Delivery::kTaken:
      return Reply("250 OK: message accepted");
    case Delivery::kRefused:
      return Reply("554 Transaction failed: the message cannot be taken");
    case Delivery::kTryLater:
      break;
  }
  return Reply("451 Requested action aborted: local error in processing");
}

}  // namespace emailgw::smtplistener
