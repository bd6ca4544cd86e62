// The simulated modem's data calls: ATD answered with the result a test chose, and after
// CONNECT every byte goes to the data peer until the peer hangs up (NO CARRIER), the escape
// "+++" returns to command mode (the call stays up until ATH), or ATH ends it.
//
// The escape is "+++" at the start or the end of what arrives at once: the simulator has no clock
// for guard times, and a caller that keeps them writes the escape apart from the data before and
// the command after, though a loaded machine may hand the modem two such writes together.

#include "tools/modemsim/ModemState.h"

namespace tools::modemsim {

CommandResult Modem::State::Dial(const std::string& number) {
  (void)number;
  if (callUp) return CommandResult{{}, "ERROR", false};
  std::string result = dialResult;
  if (result.empty()) result = dataPeer ? "CONNECT 9600" : "NO CARRIER";
  if (result == "-") return CommandResult{{}, "", false, true};  // no answer at all
  if (result.rfind("CONNECT", 0) == 0) {
    if (!dataPeer) return CommandResult{{}, "NO CARRIER", false};
    callUp = true;
    enterData = true;
    dataPeer->Connected();
  }
  return CommandResult{{}, result, false};
}

CommandResult Modem::State::HangUpCall() {
  if (callUp && dataPeer) dataPeer->Disconnected();
  callUp = false;
  return {};
}

size_t Modem::State::DataInput(std::string_view bytes) {
  constexpr std::string_view kEscape = "+++";
  const bool escapeFirst = bytes.starts_with(kEscape);
  const bool escapeLast = !escapeFirst && bytes.ends_with(kEscape);
  const std::string_view data = escapeLast ? bytes.substr(0, bytes.size() - kEscape.size()) : bytes;
  if (!escapeFirst) {
    dataPeer->Input(data);
    PeerOutput();
  }
  if ((escapeFirst || escapeLast) && mode == Mode::Data) {
    mode = Mode::Command;
    Send("\r\nOK\r\n");
    return escapeFirst ? kEscape.size() : bytes.size();
  }
  return bytes.size();
}

void Modem::State::PeerOutput() {
  if (!dataPeer) return;
  Send(dataPeer->TakeOutput());
  if (callUp && dataPeer->HungUp()) {
    callUp = false;
    mode = Mode::Command;
    Send("\r\nNO CARRIER\r\n");
  }
}

void Modem::SetDialResult(std::string result) { m_state->dialResult = std::move(result); }

void Modem::SetDataPeer(std::shared_ptr<DataPeer> peer) { m_state->dataPeer = std::move(peer); }

bool Modem::InCall() const { return m_state->callUp; }

}  // namespace tools::modemsim
