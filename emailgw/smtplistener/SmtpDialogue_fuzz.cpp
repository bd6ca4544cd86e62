// Feeds arbitrary bytes to one SMTP dialogue as a client would send them, split into lines
// after each LF as the session splits them. The first byte picks small limits, whether the
// mail is taken and where a line is reported overlong, so that every refusal path is reached.
// Checked besides crashes: every reply is whole CRLF-terminated lines with a three-digit code,
// nothing is delivered beyond the limits, each message has its Return-Path line, and a closed
// dialogue stays silent. The recipients of a delivery are those whose RCPT was answered 250
// since the last MAIL answered 250 (a mailbox may hold ", " in a quoted local part, so the
// joined list is not counted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emailgw/smtplistener/SmtpDialogue.h"

using emailgw::smtplistener::SmtpDialogue;
using emailgw::smtplistener::SmtpLimits;

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Whether a command line (leading blanks and controls aside) begins with `verb`, any case.
bool IsVerb(std::string_view line, std::string_view verb) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
  if (line.size() < verb.size()) return false;
  for (size_t i = 0; i < verb.size(); ++i) {
    if ((line[i] & ~0x20) != verb[i]) return false;
  }
  return true;
}

void CheckReply(const std::string& reply) {
  Check(reply.empty() || reply.ends_with("\r\n"));
  for (size_t start = 0; start < reply.size();) {
    size_t end = reply.find("\r\n", start);
    Check(end != std::string::npos && end - start >= 3);
    for (size_t i = start; i < start + 3; ++i) Check(reply[i] >= '0' && reply[i] <= '9');
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  SmtpLimits limits;
  limits.maxLineLength = 64;
  limits.maxMessageSize = (control & 1) ? 256 : 4096;
  limits.maxRecipients = (control & 2) ? 2 : 100;
  const bool take = (control & 4) == 0;
  const size_t overlongEvery = 1 + (control >> 4);  // 1 to 16: every n-th line is reported too long
  size_t accepted = 0;  // recipients answered 250 in the transaction
  SmtpDialogue dialogue(
      "fuzz.test", limits, [&](const std::string& recipients, const std::string& message) {
        // The message after the Return-Path line in front of it, one command line long.
        const size_t traceEnd = message.find("\r\n");
        Check(message.starts_with("Return-Path: <") && traceEnd != std::string::npos &&
              traceEnd + 2 <= limits.maxLineLength + 14);
        Check(message.size() - (traceEnd + 2) <= limits.maxMessageSize);
        Check(accepted >= 1 && accepted <= limits.maxRecipients);
        // Joined by ", ": at least one separator between each two.
        size_t separators = 0;
        for (size_t at = recipients.find(", "); at != std::string::npos;
             at = recipients.find(", ", at + 2))
          ++separators;
        Check(!recipients.empty() && separators + 1 >= accepted);
        return take ? SmtpDialogue::Delivery::kTaken : SmtpDialogue::Delivery::kTryLater;
      });
  CheckReply(dialogue.Greeting());
  for (size_t line = 1; !bytes.empty(); ++line) {
    size_t end = std::min(bytes.find('\n'), bytes.size() - 1);
    bool wasClosed = dialogue.IsClosed();
    if (line % overlongEvery == 0 && (control & 8)) CheckReply(dialogue.OnOverlongLine());
    const std::string_view text = bytes.substr(0, end + 1);
    std::string reply = dialogue.OnLine(text);
    CheckReply(reply);
    if (reply.starts_with("250 ")) {
      if (IsVerb(text, "MAIL")) accepted = 0;
      if (IsVerb(text, "RCPT")) ++accepted;
    }
    Check(!wasClosed || reply.empty());
    bytes.remove_prefix(end + 1);
  }
  return 0;
}
