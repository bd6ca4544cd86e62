/*
 * Drives one phone or modem with AT commands sent through m_protocol. ResetConnection is the main
 * path: it readies the line, identifies the device to choose a settings profile, runs reset
 * commands, enters the PIN and ends in ConfigurePhone, which sets PDU mode and a message storage.
 * InitialiseConnection must come first, since it opens the port and stores the name under which
 * refused PINs are kept. A stop request is polled between steps and makes them return normally, so
 * a plain return does not prove that the sequence was completed. m_selectedStorage and m_pinError
 * carry results from one call to the next.
 */
#include "gsm/device/CNokiaPhone.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"

namespace {

// The storages tried, in order, when neither a preferred nor a remembered one is taken.
const char* const kFallbackStorages[] = {"\"ME\",\"ME\",\"ME\"", "\"SM\",\"SM\",\"SM\"",
                                         "\"ME\",,\"ME\"", "\"SM\",,\"SM\"", "\"BM\",,\"BM\""};

// PINs that a SIM refused, by port, for the whole process: a driver built again for the same
// slot must not send a refused PIN either.
std::mutex g_refusedLock;
// Holds one PIN for a port, the one refused last; a later refusal overwrites it.
std::map<std::string, std::string> g_refusedPins;

bool IsRefused(const std::string& port, const std::string& pin) {
  std::lock_guard lock(g_refusedLock);
  auto it = g_refusedPins.find(port);
  return it != g_refusedPins.end() && it->second == pin;
}

void SetRefused(const std::string& port, const std::string& pin, bool refused) {
  std::lock_guard lock(g_refusedLock);
  if (refused) {
    g_refusedPins[port] = pin;
  } else {
    g_refusedPins.erase(port);
  }
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void EventLogInformation(const std::string& text) {
  WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE, text, GetEventSourceName());
}

// Masks the PIN in everything the protocol traces and builds while it is in scope.
class SecretScope {
 public:
  SecretScope(CATProtocol& protocol, const std::string& secret) : m_protocol(protocol) {
    m_protocol.SetSecret(secret);
  }
  // Runs also when an exception leaves the scope, so an exception text must be masked before it is
  // thrown, as SendCPINCommand does with MaskSecret.
  ~SecretScope() { m_protocol.SetSecret(""); }
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  CATProtocol& m_protocol;
};

}  // namespace

CNokiaPhone::CNokiaPhone(const gsm::serial::GsmTiming& timing)
    : m_timing(timing), m_protocol(timing) {
  m_protocol.SetCheckEcho(true);
}

CNokiaPhone::~CNokiaPhone() = default;

void CNokiaPhone::SetLogFile(CLogFile* log) {
  // The log is borrowed: this class does not delete it, so it must outlive its use here.
  m_log = log;
  m_protocol.SetLogFile(log);
  m_deviceSettings.SetLogFile(log);
}

void CNokiaPhone::InitialiseConnection(const std::string& portName,
                                       const std::string& commSettings) {
  CallWithLogFileLadder(m_log, "CATDevice::InitialiseConnection", [&] {
    m_portName = portName;
    m_protocol.Open(portName, commSettings);
  });
}

void CNokiaPhone::Disconnect() { m_protocol.Close(); }

bool CNokiaPhone::IsConnected() const { return m_protocol.IsOpen(); }

void CNokiaPhone::TestConnection() {
  CallWithLogFileLadder(m_log, "CATDevice::TestConnection",
                        [&] { m_protocol.ExecuteCommand(m_timing.commandWait, true, "AT"); });
}

void CNokiaPhone::ResetConnection(const std::string& preferredStorage, bool hard,
                                  const std::string& pin, const std::string& resetCommands) {
  CallWithLogFileLadder(m_log, "CATDevice::ResetConnection", [&] {
    // A device left at the "> " prompt (the server ended mid-send) takes every command that
    // follows as message text until it sees ESC.
    (void)m_protocol.CancelPrompt();
    // A hard reset forgets the remembered storage, so ConfigurePhone goes from the preferred one
    // straight to the fallback list; a soft reset tries the remembered one in between.
    if (hard) {
      // The lines off and on again; a stop request waits for both pauses.
      m_selectedStorage.clear();
      m_protocol.SetHardwareControls(false, false);
      Sleep(m_timing.hardResetOffPause);
      m_protocol.SetHardwareControls(true, true);
      Sleep(m_timing.hardResetOnPause);
    }
    // The device may have its echo off until ATE1 has worked, so a checked echo could fail here.
    // The earlier setting is put back afterwards, which keeps a caller's SetCheckEcho(false) in
    // force.
    bool checkEcho = m_protocol.GetCheckEcho();
    m_protocol.SetCheckEcho(false);
    try {
      m_protocol.ExecuteCommand(m_timing.commandWait, true, "ATE1");
    } catch (...) {
      // A device that refuses ATE1 is reset all the same.
    }
    m_protocol.SetCheckEcho(checkEcho);
    if (Aborted()) return;
    (void)IdentifyDevice();
    if (Aborted()) return;
    // Must follow IdentifyDevice: with an empty argument the commands come from the profile that
    // it selected.
    RunResetCommands(resetCommands.empty() ? m_deviceSettings.GetResetCommands() : resetCommands);
    if (Aborted()) return;
    // Failures of ATE1, identification and reset commands are absorbed, so this is the first
    // command whose failure ends the reset with an exception.
    m_protocol.ExecuteCommand(m_timing.commandWait, true, "AT");
    if (Aborted()) return;
    bool deviceError = false;
    EnterPin(pin, deviceError);
    if (Aborted()) return;
    ConfigurePhone(preferredStorage, true);
  });
}

void CNokiaPhone::RunResetCommands(const std::string& resetCommands) {
  // A failed command does not stop the list: its pause is still kept and the next command is sent.
  for (const auto& [command, pause] : CATDeviceSettings::SplitResetCommands(resetCommands)) {
    m_repeatedErrors.Run("Sending Reset Commands", [this] { return "port " + m_portName; }, [&] {
      m_protocol.ExecuteCommand(m_timing.commandWait, true, command);
    });
    if (Aborted()) return;
    // A pause from the limit on is not slept at all; a shorter one ends at a stop request,
    // since it may outlast the engine's stop time-out.
    if (pause > 0 && static_cast<uint32_t>(pause) < m_timing.resetPauseLimit) {
      (void)m_protocol.WaitForAbort(static_cast<DWORD>(pause));
    }
  }
}

void CNokiaPhone::ConfigurePhone(const std::string& preferredStorage, bool report) {
  CallWithLogFileLadder(m_log, "CATDevice::ConfigurePhone", [&] {
    try {
      m_protocol.ExecuteCommand(m_timing.commandWait, true, "AT+CMGF=0");
      // Cleared only after the device accepted the command; otherwise a set flag stays and SendPdu
      // selects PDU mode itself.
      m_textModeSelected = false;
    } catch (...) {
      // Devices without PDU mode selection still list and send in it.
    }
    if (Aborted()) return;
    if (!preferredStorage.empty()) {
      // Only the preferred storage has its refusal reported, because the later choices are mere
      // trials.
      bool selected = SetPreferredMessageStorage(preferredStorage, report, report, true);
      if (Aborted() || selected) return;
    }
    if (!m_selectedStorage.empty()) {
      bool selected = SetPreferredMessageStorage(m_selectedStorage, report, false, true);
      if (Aborted() || selected) return;
    }
    for (const char* storage : kFallbackStorages) {
      bool selected = SetPreferredMessageStorage(storage, report, false, true);
      if (Aborted() || selected) return;
    }
    // Reached when each choice was refused. m_selectedStorage is left as it was, so a remembered
    // storage gets another try next time.
    if (report) EventLogInformation("Could not select a Preferred Storage, using default");
  });
}

// The storage text goes into the command as it stands and must bring its own quotes. Any exception
// becomes false, also one from a wait cut short by a stop request, which is why ConfigurePhone
// tests Aborted() beside the result.
bool CNokiaPhone::SetPreferredMessageStorage(const std::string& storage, bool reportSuccess,
                                             bool reportFailure, bool remember) {
  try {
    m_protocol.ExecuteCommand(m_timing.commandWait, true, "AT+CPMS=" + storage);
  } catch (const CGeneralException& e) {
    if (reportFailure) {
      EventLogInformation("Could not select Preferred Storage - " + storage + " - " +
                          e.GetDescription());
    }
    return false;
  } catch (...) {
    if (reportFailure) {
      EventLogInformation("Could not select Preferred Storage - " + storage +
                          " - Unknown Exception");
    }
    return false;
  }
  if (reportSuccess) EventLogInformation("Preferred Storage set to " + storage);
  if (remember) m_selectedStorage = storage;
  return true;
}

std::string CNokiaPhone::IdentifyOnce() {
  m_protocol.SendCommand("AT+CGMI");
  std::string response;
  int index = -1;
  // True means that neither answer came in time; otherwise index is the position in the list, so 1
  // is ERROR.
  if (m_protocol.WaitForResponse({"OK", "ERROR"}, m_timing.identifyWait, true, response, index)) {
    throw CCommsException("Invalid AT+CMGI response (" + response + ")", E_FAIL);
  }
  if (index == 1) {
    m_deviceSettings.SelectProfile("");
    return {};
  }
  std::string text =
      TrimString(ReplaceAll(ReplaceAll(ReplaceAll(response, "OK", ""), "\n", ""), "\r", ""));
  // The profile is chosen from the whole answer, line ends included; only the returned text is
  // stripped.
  m_deviceSettings.SelectProfile(response);
  return text;
}

std::string CNokiaPhone::IdentifyDevice() {
  std::string text;
  m_repeatedErrors.Run("IdentifyDevice", [this] { return "port " + m_portName; }, [&] {
    try {
      text =
          CallWithLogFileLadder(m_log, "CATDevice::IdentifyDevice", [&] { return IdentifyOnce(); });
    } catch (...) {
      // A failed identification must not leave an earlier device's profile in force. The rethrow
      // lets m_repeatedErrors count the failure before it is absorbed.
      m_deviceSettings.SelectProfile("");
      text.clear();
      throw;
    }
  });
  return text;
}

void CNokiaPhone::EnterPin(const std::string& pin, bool& deviceError) {
  CallWithLogFileLadder(m_log, "CATDevice::EnterPin", [&] { EnterPinOnce(pin, deviceError); });
}

void CNokiaPhone::EnterPinOnce(const std::string& pin, bool& deviceError) {
  deviceError = false;
  bool ready = false;
  bool error = false;
  CallWithEventLogLadder("CNokiaPhone::EnterPin [Check]",
                         [&] { ready = SendCPINCommand("AT+CPIN?", error); });
  if (Aborted()) return;
  // One ERROR is not final: the check is repeated after a pause, and deviceError reports only the
  // second result.
  if (error) {
    (void)m_protocol.WaitForAbort(m_timing.pinPause);
    error = false;
    CallWithEventLogLadder("CNokiaPhone::EnterPin [Check2]",
                           [&] { ready = SendCPINCommand("AT+CPIN?", error); });
  }
  if (Aborted()) return;
  deviceError = error;
  if (ready || error) {
    m_pinError = false;
    return;
  }
  if (pin.empty()) {
    m_pinError = true;
    return;
  }
  if (IsRefused(m_portName, pin)) {
    // Sending it again would only use up the SIM's attempts and lock it.
    m_deviceSettings.Trace(
        "PIN not sent: the SIM refused it before; it is sent again once the "
        "PIN setting changes");
    m_pinError = true;
    return;
  }
  bool accepted = SendPin(pin);
  if (Aborted()) return;
  // Success does not clear the flag here; a later ready check, listing or send does.
  if (!accepted) m_pinError = true;
  (void)m_protocol.WaitForAbort(m_timing.pinPause);
}

// Ready erases the port's refusal record and ERROR writes it; an exchange that gives neither
// leaves it unchanged.
bool CNokiaPhone::SendPin(const std::string& pin) {
  bool ready = false;
  bool refused = false;
  {
    SecretScope secret(m_protocol, pin);
    CallWithEventLogLadder("CNokiaPhone::EnterPin [Enter]",
                           [&] { ready = SendCPINCommand("AT+CPIN=\"" + pin + "\"", refused); });
  }
  if (refused) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "CNokiaPhone::EnterPin",
                           "The SIM refused the configured PIN on port " + m_portName +
                               "; it is not sent again until the PIN setting changes");
  }
  // Remembered before any abort test, so that a stop cannot make the next connect send it.
  if (refused || ready) SetRefused(m_portName, pin, refused);
  return ready;
}

bool CNokiaPhone::SendCPINCommand(const std::string& command, bool& deviceError) {
  return CallWithLogFileLadder(m_log, "CATDevice::SendCPINCommand", [&] {
    deviceError = false;
    m_protocol.SendCommand(command);
    std::string response;
    int index = -1;
    if (m_protocol.WaitForResponse({"+CPIN:", "OK", "ERROR"}, m_timing.commandWait, true, response,
                                   index)) {
      throw CCommsException(m_protocol.MaskSecret("Invalid CPIN response (" + response + ")"),
                            E_FAIL);
    }
    if (index == 0) {
      // The wait ended at "+CPIN:", so the state is still to be read. " READY" gives true; " SIM
      // PIN" gives false with deviceError still false, which EnterPinOnce takes as a request for
      // the PIN.
      std::string rest;
      (void)m_protocol.ReadBytes(40, m_timing.lineRestWait, rest);
      return ToLowerInPlace(rest).find("ready") != std::string::npos;
    }
    // A bare OK is the usual answer to an entered PIN and counts as ready.
    if (index == 1) return true;
    deviceError = true;
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "CNokiaPhone::SendCPINCommand",
                           "CPIN retruned ERROR");
    return false;
  });
}

void CNokiaPhone::GetSignalQuality(int& rssi, int& ber) {
  CallWithLogFileLadder(m_log, "CATDevice::GetSignalQuality", [&] {
    std::string response;
    std::vector<std::string> parameters;
    if (!m_protocol.ExecuteQuery("CSQ", m_timing.commandWait, false, response, parameters)) {
      throw CCommsException("CSQ invalid response (" + response + ")", E_FAIL);
    }
    // With fewer than two values both outputs keep what the caller put there. The fields "17" and
    // "0" give rssi 17 and ber 0.
    if (parameters.size() >= 2) {
      rssi = std::atoi(parameters[0].c_str());
      ber = std::atoi(parameters[1].c_str());
    }
  });
}
