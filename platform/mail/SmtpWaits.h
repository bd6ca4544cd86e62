#pragma once
// How long an SMTP client waits for each step of the server, as RFC 5321 4.5.3.2 sets the
// least per-command time-outs: a reply that comes within its wait is the reply, however long
// the server was silent before it. Both clients (the mail layer's and the built-in one) wait
// so; the defaults are the RFC's, tests pass shorter ones. The waits are per step, never for
// the whole dialogue (4.5.3.2: "per-command timeouts rather than ... the entire mail
// transaction").

#include <cstdint>

namespace platform::mail {

struct SmtpWaits {
  uint32_t greetingMs = 300000;  // the 220 greeting (4.5.3.2.1), and each reply of the opening
                                 // (HELO or EHLO, STARTTLS, AUTH) and the TLS handshake
  uint32_t mailMs = 300000;      // the reply to MAIL (4.5.3.2.2)
  uint32_t rcptMs = 300000;      // the reply to each RCPT (4.5.3.2.3)
  uint32_t dataMs = 120000;      // the 354 to DATA (4.5.3.2.4)
  uint32_t blockMs = 180000;     // each block of the message to be taken (4.5.3.2.5)
  uint32_t endMs = 600000;       // the reply to the end of the message, "." (4.5.3.2.6)
  uint32_t quitMs = 30000;       // the 221 to QUIT: the RFC sets none, the message is done
};

}  // namespace platform::mail
