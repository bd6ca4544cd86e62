#pragma once
// velumo-modemsim's deliveries while it runs: lines read from standard input without blocking
// ("text SM +447700900123 Hello"), each run on the modem (Modem::RunDeliveryCommand); a line
// that is not a delivery is reported on standard error.

#include <string>

#include "tools/modemsim/PtyModem.h"

namespace tools::modemsim {

// Runs one delivery line on the simulator; reports a refused line on standard error.
void RunDelivery(PtyModem& sim, const std::string& line);

class StdinDeliveries {
 public:
  explicit StdinDeliveries(PtyModem& sim);
  // Runs the complete lines that have arrived; returns at once when none has.
  void Poll();

 private:
  PtyModem& m_sim;
  std::string m_pending;
  bool m_open = true;
};

}  // namespace tools::modemsim
