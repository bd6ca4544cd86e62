#pragma once
// The server side of one SMTP session without I/O: fed the client's lines, it answers the
// reply text to send. Receive only: mail is handed to `deliver`, never relayed.
// Commands: HELO, EHLO (PIPELINING, SIZE, 8BITMIME, HELP), MAIL, RCPT, DATA, RSET, NOOP, QUIT,
// VRFY, HELP; EXPN, TURN, ETRN, BDAT, STARTTLS and AUTH are known but not offered (502);
// anything else is 500; commands out of order are 503.
// Paths: every form of RFC 5321 4.1.2 (quoted local parts, address literals, a source route,
// which is ignored; the null reverse-path "<>" for MAIL only), and what clients write beside it:
// a blank after the colon, the brackets left out, a mailbox without a domain, 8-bit characters.
// A path with a blank, ',' or ';' outside a quoted string is 501.
// Line ends: a command line may end in CRLF or a bare LF. The message ends only at CRLF "."
// CRLF; a bare LF inside the message is kept as text, and the text after it is no line start
// (neither an end nor dot-stuffed), so a sender cannot hide a second mail behind a bare LF.
// Limits: command lines (500 above maxLineLength with the line end, whether the caller hands
// the whole line or reports a longer part through OnOverlongLine), recipients per mail,
// message size (SIZE= above it is refused at MAIL, a longer message is read to its end and
// refused with 552), and, with a MessageBudget shared by the sessions, the memory their
// messages hold together (a message past it is read to its end, dropped and answered 451: the
// sender tries again later). A message line may be handed in pieces (a long line as it comes
// in): a piece that does not end in CR LF leaves the next one inside the same line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emailgw/smtplistener/MessageBudget.h"

namespace emailgw::smtplistener {

struct SmtpLimits {
  size_t maxLineLength = 1000;  // a command line with its CRLF
  size_t maxMessageSize = 10 * 1024 * 1024;
  size_t maxRecipients = 100;
};

class SmtpDialogue {
 public:
  // What became of a mail handed to `deliver`: taken (250), not taken now (451: the sender
  // tries again later), or refused for good (554: the sender returns it to its writer).
  enum class Delivery { kTaken, kTryLater, kRefused };
  // deliver(recipients, message): the recipients' mailboxes as the client wrote them (a quoted
  // local part stays quoted, a source route is left out), joined by ", ": an address list; the
  // message as received after a first line "Return-Path: <reverse path>" CRLF (the sender's
  // mailbox as written, a route left out; "<>" for the null reverse path), which the message's
  // size limit does not count.
  using Deliver = std::function<Delivery(const std::string&, const std::string&)>;
  // budget (not owned, may be null) must outlive the dialogue.
  SmtpDialogue(std::string serverName, SmtpLimits limits, Deliver deliver,
               MessageBudget* budget = nullptr);
  ~SmtpDialogue();
  SmtpDialogue(const SmtpDialogue&) = delete;
  SmtpDialogue& operator=(const SmtpDialogue&) = delete;

  std::string Greeting() const;
  // One line up to and with its LF. Answers the reply (CRLF-terminated lines), or "" while
  // message lines are being read.
  std::string OnLine(std::string_view line);
  // A line has grown past the limit before its LF arrived; the caller drops what it holds of
  // it and hands the rest, up to the LF, to OnLine as usual, which drops it too. 500 for a
  // command (once per line), "" in the message, which is refused at its end.
  std::string OnOverlongLine();
  bool InData() const { return m_inData; }
  // The commands that moved the dialogue on: a greeting, a sender, a recipient taken, the start
  // and the end of a message (not NOOP, RSET, VRFY, HELP, nor a refused command).
  uint64_t Steps() const { return m_steps; }
  bool IsClosed() const { return m_closed; }

 private:
  std::string Command(std::string_view verb, std::string_view argument);
  std::string Mail(std::string_view argument);
  std::string Rcpt(std::string_view argument);
  std::string DataLine(std::string_view line);
  std::string EndOfData();
  void ResetTransaction();
  // Drops the message held and gives its bytes back to the budget.
  void DropMessage();

  std::string m_name;
  SmtpLimits m_limits;
  Deliver m_deliver;
  bool m_greeted = false;
  bool m_inTransaction = false;
  bool m_inData = false;
  bool m_atLineStart = false;  // in the message: the text so far ends in CRLF
  bool m_oversize = false;
  bool m_overBudget = false;
  bool m_inOverlongLine = false;
  bool m_closed = false;
  std::vector<std::string> m_recipients;
  std::string m_reversePath;  // the sender's mailbox as written; empty for "<>"
  std::string m_message;      // the Return-Path line, then the message
  size_t m_traceBytes = 0;    // of the Return-Path line
  uint64_t m_steps = 0;
  MessageBudget* m_budget;
  size_t m_taken = 0;  // of the budget, for m_message
};

}  // namespace emailgw::smtplistener
