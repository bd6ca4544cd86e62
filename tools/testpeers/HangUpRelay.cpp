#include "tools/testpeers/HangUpRelay.h"

#include <chrono>
#include <stdexcept>

#include "tools/testing/ProgressWait.h"

namespace testpeers {

HangUpRelay::HangUpRelay(std::string at, std::string reply, bool hangUp)
    : m_at(std::move(at)),
      m_reply(std::move(reply)),
      m_hangUp(hangUp),
      m_server([this](PeerConnection& c) { Serve(c); }) {}

void HangUpRelay::Serve(PeerConnection& c) {
  c.Write("220 relay.test\r\n");
  for (std::string line; !(line = c.ReadLine()).empty();) {
    std::string verb = line.substr(0, 4);
    if (verb == "DATA" && m_at != "DATA") {
      c.Write("354 go ahead\r\n");
      while (!(line = c.ReadLine()).empty() && line != ".\r\n") {
      }
      verb = ".";
    }
    if (verb != m_at) {
      c.Write("250 OK\r\n");
      continue;
    }
    if (m_hangUp)
      c.WriteAndHangUp(m_reply);
    else
      c.Write(m_reply);
    std::vector<std::string> after;
    while (!(line = c.ReadLine()).empty()) {
      after.push_back(line);
      if (!m_hangUp && line.starts_with("QUIT")) c.Write("221 bye\r\n");
    }
    Record(after);
    return;
  }
  Record({"<the client closed before " + m_at + ">"});
}

void HangUpRelay::Record(const std::vector<std::string>& after) {
  if (!m_recorded.exchange(true)) m_after.set_value(after);
}

std::vector<std::string> HangUpRelay::LinesAfterReply(int stallMs) {
  std::future<std::vector<std::string>> after = m_after.get_future();
  const ::testing::AssertionResult closed = tools::testing::WaitForProgress(
      [&] { return tools::testing::IsReady(after); }, std::chrono::milliseconds(stallMs));
  if (!closed) {
    throw std::runtime_error(std::string("the client did not close the connection: ") +
                             closed.message());
  }
  return after.get();
}

const std::vector<HangUpCase>& HangUpCases() {
  static const std::vector<HangUpCase> cases = {
      {"RefusedRecipientAndClosed", "RCPT", "554 5.7.1 Relaying denied\r\n", true, {}},
      {"RefusedMessageAndClosed", ".", "554 5.6.0 Line too long\r\n", true, {}},
      {"TakenMessageAndClosed", ".", "250 2.0.0 Queued\r\n", true, {}},
      {"ClosingAnnounced", "MAIL", "421 4.3.2 Shutting down\r\n", false, {}},
      {"RefusedMessageStillOpen", ".", "554 5.6.0 Line too long\r\n", false, {"QUIT\r\n"}},
  };
  return cases;
}

}  // namespace testpeers
