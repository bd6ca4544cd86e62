#include "platform/telephony/ModemLineDevice.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "platform/serial/PortNames.h"
#include "platform/sync/TickCount.h"

namespace platform::telephony {
namespace {

// Short port time-outs, so that waits notice an abort quickly.
constexpr serial::Timeouts kCommandTimeouts{50, 0, 100, 2, 1000};

struct ResultCode {
  const char* text;
  bool connected;
  uint32_t mode;
};
const ResultCode kDialResults[] = {
    {"CONNECT", true, 0},
    {"BUSY", false, LINEDISCONNECTMODE_BUSY},
    {"NO ANSWER", false, LINEDISCONNECTMODE_NOANSWER},
    {"NO DIALTONE", false, LINEDISCONNECTMODE_NODIALTONE},
    {"NO DIAL TONE", false, LINEDISCONNECTMODE_NODIALTONE},
    {"NO CARRIER", false, LINEDISCONNECTMODE_UNAVAIL},
    {"ERROR", false, LINEDISCONNECTMODE_BADADDRESS},
};

}  // namespace

bool IsDialString(const std::string& number) {
  for (char c : number) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool dial = std::isdigit(static_cast<unsigned char>(c)) || u == '*' || u == '#' ||
                      u == '+' || u == ',' || u == 'W' || u == 'P' || u == 'T' || u == '!' ||
                      u == '@' || u == ' ';
    if (!dial) return false;
  }
  return true;
}

std::unique_ptr<LineCall> ModemLineDevice::NewCall() {
  return std::make_unique<ModemCall>(m_settings);
}

ModemCall::ModemCall(ModemSettings settings)
    : m_settings(std::move(settings)), m_port(std::make_shared<ModemPort>()) {}

ModemCall::~ModemCall() { HangUp(); }

LONG ModemCall::Claim(const LineCallParams& params) {
  m_minRate = params.minRate;
  // The port as stored: a path, a node below /dev, or a Windows COMn name.
  DWORD opened = ERROR_FILE_NOT_FOUND;
  for (const std::string& path : serial::PortPaths(m_settings.port)) {
    opened = m_port->port.Open(path);
    if (opened == ERROR_SUCCESS || opened == ERROR_SHARING_VIOLATION) break;
  }
  if (opened == ERROR_SHARING_VIOLATION) return LINEERR_CALLUNAVAIL;
  if (opened != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  m_claimed = true;
  // The time-outs first: the hang-up that follows a failed claim waits for "ATH" under them.
  if (m_port->port.SetTimeouts(kCommandTimeouts) != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  serial::LineSettings line;
  (void)m_port->port.GetLineSettings(line);
  if (params.maxRate != 0) line.baudRate = params.maxRate;
  line.dataBits = 8;
  line.parity = serial::Parity::None;
  line.stopBits = serial::StopBits::One;
  line.dtrControl = serial::LineControl::Enable;
  line.rtsControl = serial::LineControl::Enable;
  if (m_port->port.SetLineSettings(line) != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  (void)m_port->port.PurgeInput();
  if (!Command("ATZ") || !Command(m_settings.initString)) return LINEERR_OPERATIONFAILED;
  return 0;
}

DialOutcome ModemCall::Dial(const std::string& number) {
  DialOutcome outcome{false, LINEDISCONNECTMODE_UNKNOWN, 0};
  m_received.clear();
  if (!IsDialString(number)) {
    outcome.disconnectMode = LINEDISCONNECTMODE_BADADDRESS;
    return outcome;
  }
  if (!WriteText("ATD" + number + "\r")) return outcome;
  std::vector<std::string> codes;
  for (const ResultCode& r : kDialResults) codes.emplace_back(r.text);
  std::string line;
  const int index = WaitForResult(codes, m_settings.dialWait, line);
  if (index < 0) {
    // Any character ends the dialling of a modem; its NO CARRIER is not waited for.
    (void)WriteText("\r");
    outcome.disconnectMode = m_aborted ? LINEDISCONNECTMODE_NORMAL : LINEDISCONNECTMODE_NOANSWER;
    return outcome;
  }
  const ResultCode& result = kDialResults[index];
  if (!result.connected) {
    outcome.disconnectMode = result.mode;
    return outcome;
  }
  // "CONNECT 9600", "CONNECT 9600/ARQ": the rate is the leading number.
  uint32_t rate = 0;
  for (size_t i = 7; i < line.size() && rate < 100000000; ++i) {
    if (line[i] == ' ' && rate == 0) continue;
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) break;
    rate = rate * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  outcome.rate = rate;
  // The LF that ends the result line is not data.
  if (!m_received.empty() && m_received[0] == '\n') m_received.erase(0, 1);
  m_channel = std::make_shared<DataChannel>(m_port, m_received);
  m_received.clear();
  if (rate != 0 && rate < m_minRate) {
    HangUp();
    outcome.disconnectMode = LINEDISCONNECTMODE_INCOMPATIBLE;
    return outcome;
  }
  outcome.connected = true;
  return outcome;
}

void ModemCall::HangUp() {
  if (!m_claimed) return;
  const bool online = m_channel != nullptr;
  if (m_channel) m_channel->Close();
  m_channel.reset();
  // A read or write of the data path in progress ends before the port is taken back; any later
  // one finds the channel closed under this lock, so the hang-up itself runs without it.
  { std::lock_guard<std::mutex> wait(m_port->io); }
  m_aborted = false;
  if (online) {
    (void)m_port->port.SetModemLines(false, true);
    Pause(m_settings.guardTime);
    (void)m_port->port.SetModemLines(true, true);
    Pause(m_settings.guardTime);
    (void)WriteText("+++");
    Pause(m_settings.guardTime);
  }
  (void)Command("ATH");
  m_port->port.Close();
  m_claimed = false;
}

void ModemCall::Abort() {
  m_aborted = true;
  m_port->port.CancelRead();
}

bool ModemCall::Command(const std::string& command) {
  m_received.clear();
  if (!WriteText(command + "\r")) return false;
  std::string line;
  return WaitForResult({"OK", "ERROR"}, m_settings.commandWait, line) == 0;
}

bool ModemCall::WriteText(const std::string& text) {
  uint32_t written = 0;
  return m_port->port.Write(text.data(), static_cast<uint32_t>(text.size()), written) ==
             ERROR_SUCCESS &&
         written == text.size();
}

int ModemCall::WaitForResult(const std::vector<std::string>& codes, uint32_t timeout,
                             std::string& line) {
  const uint32_t start = sync::GetTickCount();
  for (;;) {
    // Whole lines only: "CONNECT" must not be taken before its rate has arrived.
    size_t end = 0;
    while ((end = m_received.find('\r')) != std::string::npos) {
      std::string candidate = m_received.substr(0, end);
      m_received.erase(0, end + 1);
      while (!candidate.empty() && candidate[0] == '\n') candidate.erase(0, 1);
      for (size_t i = 0; i < codes.size(); ++i) {
        if (candidate.rfind(codes[i], 0) == 0) {
          line = candidate;
          return static_cast<int>(i);
        }
      }
    }
    if (m_aborted || sync::GetTickCount() - start > timeout) return -1;
    char buffer[256];
    uint32_t got = 0;
    const DWORD error = m_port->port.Read(buffer, sizeof buffer, got);
    m_received.append(buffer, got);
    if (error != ERROR_SUCCESS) return -1;
  }
}

void ModemCall::Pause(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform::telephony
