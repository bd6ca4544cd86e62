#include "gsm/at/CATDeviceSettings.h"

#include <cstdlib>

#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"

namespace {

const char kWavecomResetCommands[] = "AT&F~0~AT+CNMI=0,0,0,2,0~0";
const char kWavecomMessageStores[] = "\"SR\"~DEFAULT(\"SM\",\"SM\")";
const char kDefaultResetCommands[] = "AT&F~0";

}  // namespace

CATDeviceSettings::CATDeviceSettings() { SelectProfile(""); }

CATDeviceSettings::~CATDeviceSettings() = default;

void CATDeviceSettings::SelectProfile(const std::string& identification) {
  Trace("Device: " + identification);
  std::string lower = identification;
  if (ToLowerInPlace(lower).find("wavecom") != std::string::npos) {
    Trace("Using Wavecom device settings");
    m_resetCommands = kWavecomResetCommands;
    m_messageStores = kWavecomMessageStores;
  } else {
    Trace("Using Default device settings");
    m_resetCommands = kDefaultResetCommands;
    m_messageStores.clear();
  }
}

void CATDeviceSettings::Trace(const std::string& text) const {
  (void)CLogFile::Write(m_log, "TR: " + text);
}

std::vector<std::pair<std::string, int>> CATDeviceSettings::SplitResetCommands(
    const std::string& list) {
  std::vector<std::string> pieces;
  SplitString(list, list.find('~') != std::string::npos ? "~" : ",", pieces);
  std::vector<std::pair<std::string, int>> pairs;
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    pairs.emplace_back(pieces[i], std::atoi(pieces[i + 1].c_str()));
  }
  return pairs;
}
