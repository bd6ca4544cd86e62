#include "tools/testpeers/LateRelay.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tools/testing/ProgressWait.h"

namespace testpeers {

LateRelay::LateRelay(Step step, Way way, int lateMs)
    : m_step(step),
      m_way(way),
      m_lateMs(lateMs),
      m_server([this](PeerConnection& c) { Serve(c); }) {}

bool LateRelay::Answer(PeerConnection& c, Step step, const std::string& reply) {
  if (step != m_step) {
    c.Write(reply);
    return true;
  }
  switch (m_way) {
    case Way::Late:
      std::this_thread::sleep_for(std::chrono::milliseconds(m_lateMs));
      c.Write(reply);
      return true;
    case Way::Silent:
      return false;
    case Way::HangUp:
      c.WriteAndHangUp("");
      return false;
  }
  return false;
}

void LateRelay::Serve(PeerConnection& c) {
  std::vector<std::string> lines;
  bool answering = Answer(c, Step::Greeting, "220 relay.test\r\n");
  for (std::string line; answering && !(line = c.ReadLine()).empty();) {
    lines.push_back(line);
    std::string verb = line.substr(0, 4);
    for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (verb == "QUIT") {
      c.Write("221 bye\r\n");
    } else if (verb == "DATA") {
      answering = Answer(c, Step::Data, "354 go ahead\r\n");
      if (!answering) break;
      while (!(line = c.ReadLine()).empty() && line != ".\r\n") {
      }
      if (line.empty()) break;
      lines.push_back(line);
      ++m_stored;
      answering = Answer(c, Step::End, "250 2.0.0 Queued\r\n");
    } else {
      const Step step = verb == "MAIL" ? Step::Mail : verb == "RCPT" ? Step::Rcpt : Step::Greeting;
      // HELO and EHLO are answered at once: the greeting is the relay's step of the opening.
      answering = step == Step::Greeting ? (c.Write("250 relay.test\r\n"), true)
                                         : Answer(c, step, "250 OK\r\n");
    }
  }
  // What the client still sends once the relay stopped answering (a QUIT it should not send).
  for (std::string line; !(line = c.ReadLine()).empty();) lines.push_back(line);
  std::lock_guard lock(m_lock);
  m_closed.push_back(std::move(lines));
}

std::vector<std::string> LateRelay::Lines(int n, int stallMs) {
  auto closed = [&] {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_closed.size()) >= n;
  };
  const ::testing::AssertionResult done =
      tools::testing::WaitForProgress(closed, std::chrono::milliseconds(stallMs));
  if (!done) {
    throw std::runtime_error("the client did not close connection " + std::to_string(n) + ": " +
                             done.message());
  }
  std::lock_guard lock(m_lock);
  return m_closed[n - 1];
}

platform::mail::SmtpWaits WaitsFor(LateRelay::Step step, uint32_t stepMs, uint32_t othersMs) {
  using Step = LateRelay::Step;
  auto wait = [&](Step s) { return s == step ? stepMs : othersMs; };
  return {wait(Step::Greeting), wait(Step::Mail), wait(Step::Rcpt), wait(Step::Data), othersMs,
          wait(Step::End),      othersMs};
}

uint32_t StepWait(const LateRelayCase& c) {
  switch (c.step) {
    case LateRelay::Step::Greeting:
      return c.waits.greetingMs;
    case LateRelay::Step::Mail:
      return c.waits.mailMs;
    case LateRelay::Step::Rcpt:
      return c.waits.rcptMs;
    case LateRelay::Step::Data:
      return c.waits.dataMs;
    case LateRelay::Step::End:
      return c.waits.endMs;
  }
  return 0;
}

const std::vector<LateRelayCase>& LateRelayCases() {
  using Step = LateRelay::Step;
  using Way = LateRelay::Way;
  // Late by 3 s where the step's wait is 6 s and every other 2 s; silent past a wait of 1 s.
  static const std::vector<LateRelayCase> cases = {
      {"GreetingLate", Step::Greeting, Way::Late, 3000, WaitsFor(Step::Greeting, 6000, 2000),
       LateRelayCase::Sent, 1},
      {"MailLate", Step::Mail, Way::Late, 3000, WaitsFor(Step::Mail, 6000, 2000),
       LateRelayCase::Sent, 1},
      {"DataLate", Step::Data, Way::Late, 3000, WaitsFor(Step::Data, 6000, 2000),
       LateRelayCase::Sent, 1},
      {"EndLate", Step::End, Way::Late, 3000, WaitsFor(Step::End, 6000, 2000), LateRelayCase::Sent,
       1},
      {"MailSilent", Step::Mail, Way::Silent, 0, WaitsFor(Step::Mail, 1000, 1000),
       LateRelayCase::Failed, 0},
      {"DataHangUp", Step::Data, Way::HangUp, 0, WaitsFor(Step::Data, 1000, 1000),
       LateRelayCase::Failed, 0},
      {"EndHangUp", Step::End, Way::HangUp, 0, WaitsFor(Step::End, 1000, 1000),
       LateRelayCase::HandOverUnknown, 1},
      {"EndSilent", Step::End, Way::Silent, 0, WaitsFor(Step::End, 1000, 1000),
       LateRelayCase::HandOverUnknown, 1},
  };
  return cases;
}

}  // namespace testpeers
