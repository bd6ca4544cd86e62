#pragma once
// An SMTP relay on loopback for the end of a dialogue: it answers every command 250 (354 to
// DATA) until the one named, answers that with the reply given and, when asked, hangs up at
// once (the reply and the end of stream in one segment); then it records every line the
// client still sends until the client closes. Only the first connection is recorded.

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "tools/testpeers/LoopbackServer.h"

namespace testpeers {

class HangUpRelay {
 public:
  // at: "MAIL", "RCPT", "DATA" or "." (the end of the message).
  HangUpRelay(std::string at, std::string reply, bool hangUp);
  uint16_t Port() const { return m_server.Port(); }
  // The lines the client sent after the reply, once it has closed the connection; throws when
  // it has not closed and nothing of the test moved for stallMs (tools::testing::WaitForProgress).
  std::vector<std::string> LinesAfterReply(int stallMs = 60000);

 private:
  void Serve(PeerConnection& c);
  void Record(const std::vector<std::string>& after);  // the first connection's only
  const std::string m_at;
  const std::string m_reply;
  const bool m_hangUp;
  std::atomic<bool> m_recorded{false};
  std::promise<std::vector<std::string>> m_after;
  LoopbackServer m_server;
};

// Where a relay hangs up, for the clients' tables: after a refused recipient, a refused or a
// taken message, after announcing its close (421) without closing, and a control that stays
// open (the client's QUIT is due there).
struct HangUpCase {
  const char* name;
  const char* at;  // the command the relay answers, "." for the end of the message
  const char* reply;
  bool hangUp;
  std::vector<std::string> after;  // what the relay reads after its answer
};
inline void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }
const std::vector<HangUpCase>& HangUpCases();

}  // namespace testpeers
