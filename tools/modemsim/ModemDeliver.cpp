// Messages from the network: texts and status reports stored as a network would deliver them.

#include <sstream>
#include <stdexcept>

#include "tools/modemsim/DeliverPdu.h"
#include "tools/modemsim/ModemState.h"

namespace tools::modemsim {

// One snapshot serves a whole delivery: DeliverText takes it once, so the parts of a long text
// carry the same time stamp and service centre. The concatenation reference is not set here;
// DeliverText adds it.
DeliverSettings Modem::State::NetworkSettings() const {
  DeliverSettings settings;
  settings.serviceCentre = serviceCentre;
  settings.clock = clock;
  settings.zoneQuarters = clockZone;
  return settings;
}

std::vector<int> Modem::DeliverText(const std::string& storage, const std::string& originator,
                                    const std::string& text, bool unicode) {
  DeliverSettings settings = m_state->NetworkSettings();
  settings.concatReference = m_state->nextConcatReference;
  const std::vector<std::string> pdus = DeliverPdus(originator, text, unicode, settings);
  // Only a text of several parts uses up a concatenation reference, which counts in one octet and
  // goes from 255 to 0.
  if (pdus.size() > 1) m_state->nextConcatReference = (m_state->nextConcatReference + 1) & 0xFF;
  std::vector<int> indexes;
  // Each part takes its own slot. With room for two more messages at 29 and 30, three parts answer
  // 29, 30, 0, and the first two stay stored.
  for (const std::string& pdu : pdus) indexes.push_back(m_state->Store(storage, pdu, 0));
  return indexes;
}

int Modem::DeliverStatusReport(const std::string& storage, int reference, int status,
                               const std::string& recipient) {
  return m_state->Store(
      storage, StatusReportPdu(reference, status, recipient, m_state->NetworkSettings()), 0);
}

bool Modem::RunDeliveryCommand(const std::string& line, std::string& error) {
  std::istringstream in(line);
  std::string kind, storage;
  in >> kind >> storage;
  // Bad syntax, a full storage and a character DeliverText cannot encode all arrive as
  // std::invalid_argument, so one handler fills `error`; it is left untouched on success.
  try {
    if (kind == "text" || kind == "unicode") {
      std::string originator, text;
      in >> originator;
      std::getline(in >> std::ws, text);
      if (originator.empty()) throw std::invalid_argument("needs a number and a text");
      for (int index : DeliverText(storage, originator, text, kind == "unicode")) {
        if (index == 0) throw std::invalid_argument("storage " + storage + " unknown or full");
      }
      return true;
    }
    if (kind == "report") {
      int reference = -1, status = -1;
      in >> reference >> status;
      // The stream test is needed besides the ranges: a failed number read stores 0, so "report SR
      // 12 x" would otherwise pass as status 0.
      if (!in || reference < 0 || reference > 255 || status < 0 || status > 255) {
        throw std::invalid_argument("needs a reference and a status (0-255)");
      }
      if (DeliverStatusReport(storage, reference, status) == 0) {
        throw std::invalid_argument("storage " + storage + " unknown or full");
      }
      return true;
    }
    throw std::invalid_argument("unknown delivery \"" + kind + "\" (text, unicode, report)");
  } catch (const std::invalid_argument& e) {
    error = e.what();
    return false;
  }
}

}  // namespace tools::modemsim
