#pragma once
// An SMTP relay on loopback that is late, silent or hangs up at one step of the dialogue, as
// relays are under load or at a restart, and answers every other step at once: 220, 250 to
// HELO or EHLO (no extensions), MAIL and RCPT, 354 to DATA, 250 to the end of a message, 221 to
// QUIT. A message is stored once its end has come, before it is answered (a relay stores it
// first). Each connection's lines are recorded until the client closes it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/mail/SmtpWaits.h"
#include "tools/testpeers/LoopbackServer.h"

namespace testpeers {

class LateRelay {
 public:
  enum class Step { Greeting, Mail, Rcpt, Data, End };
  enum class Way { Late, Silent, HangUp };

  // lateMs: how late the step is answered (Late only).
  LateRelay(Step step, Way way, int lateMs = 0);
  uint16_t Port() const { return m_server.Port(); }
  // Messages whose end has come, over all connections.
  int Stored() const { return m_stored.load(); }
  // The lines the client sent on connection n (from 1), once it has closed it; throws when it
  // has not and nothing of the test moved for stallMs (tools::testing::WaitForProgress).
  std::vector<std::string> Lines(int n, int stallMs = 60000);

 private:
  void Serve(PeerConnection& c);
  // Answers the relay's step as it does (late, never, hanging up), any other at once; false
  // when it did not answer.
  bool Answer(PeerConnection& c, Step step, const std::string& reply);
  const Step m_step;
  const Way m_way;
  const int m_lateMs;
  std::atomic<int> m_stored{0};
  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_closed;  // the lines of each connection closed
  LoopbackServer m_server;
};

inline void PrintTo(LateRelay::Way way, std::ostream* out) {
  *out << (way == LateRelay::Way::Late     ? "Late"
           : way == LateRelay::Way::Silent ? "Silent"
                                           : "HangUp");
}

// The waits of a client in the tables below: `step` for the relay's step, `others` for the rest.
platform::mail::SmtpWaits WaitsFor(LateRelay::Step step, uint32_t stepMs, uint32_t othersMs);

// The relays the clients meet, for their tables: late within the step's wait (and past every
// other wait, and past the built-in client's former 300 ms silence of its tests), silent past
// it, and hanging up. What the client must make of each.
struct LateRelayCase {
  const char* name;
  LateRelay::Step step;
  LateRelay::Way way;
  int lateMs;
  platform::mail::SmtpWaits waits;  // the client's
  enum Outcome { Sent, Failed, HandOverUnknown } outcome;
  int stored;  // messages the relay holds afterwards
};
inline void PrintTo(const LateRelayCase& c, std::ostream* out) { *out << c.name; }
const std::vector<LateRelayCase>& LateRelayCases();
// The client's wait for the relay's step.
uint32_t StepWait(const LateRelayCase& c);

}  // namespace testpeers
