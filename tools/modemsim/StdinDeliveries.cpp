/*
 * Feeds delivery lines from standard input to the modem. Poll reads what has arrived, cuts it at
 * newlines and passes each complete line to RunDelivery, which runs it under the modem's lock.
 */
#include "tools/modemsim/StdinDeliveries.h"

#include <poll.h>
#include <unistd.h>

#include <iostream>

namespace tools::modemsim {

void RunDelivery(PtyModem& sim, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  std::string error;
  bool done = false;
  sim.With([&](Modem& m) { done = m.RunDeliveryCommand(line, error); });
  if (!done) std::cerr << "delivery refused: " << error << " (" << line << ")" << std::endl;
}

StdinDeliveries::StdinDeliveries(PtyModem& sim) : m_sim(sim) {}

void StdinDeliveries::Poll() {
  while (m_open) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      m_open = false;  // end of input (or none): the modem runs on
      return;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
    // One read may bring several lines or part of one; a tail without its newline stays in
    // m_pending for a later read.
    for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
      RunDelivery(m_sim, m_pending.substr(0, end));
      m_pending.erase(0, end + 1);
    }
  }
}

}  // namespace tools::modemsim
