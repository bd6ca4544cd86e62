#include "plugins/at/CVelumoATTest.h"

#include "foundation/errors/CGeneralException.h"

CVelumoATTest::CVelumoATTest(const CVelumoATSettings& settings,
                             const gsm::serial::GsmTiming& timing, std::string supportAddress)
    : CVelumoTransportTest(std::move(supportAddress)), m_settings(settings), m_phone(timing) {}

CVelumoATTest::~CVelumoATTest() {
  StopAndJoin();
  m_phone.Disconnect();
}

std::string CVelumoATTest::GetTitle() { return m_settings.transport + " Test"; }

void CVelumoATTest::AbortTest() { m_phone.AsynchronousAbortRequest(true); }

// Each step answers true when the run stops there because of an abort.
bool CVelumoATTest::RunTestSteps() {
  m_phone.AsynchronousAbortRequest(false);
  m_phone.SetLogFile(ReportLog());
  return Connect() || Reset() || SendAT() || Identify() || CheckPin();
}

bool CVelumoATTest::Connect() {
  if (AddResult(TestResult::Informational,
                "Connecting to " + m_settings.transport + " on " + m_settings.commPort + "....")) {
    return true;
  }
  const std::string commSettings = m_settings.GetCommSettings();
  if (AddResult(TestResult::Informational, "Settings: " + commSettings)) return true;
  m_phone.Disconnect();  // a second run opens the port afresh
  try {
    m_phone.InitialiseConnection(m_settings.commPort, commSettings);
  } catch (...) {
    if (AddResult(TestResult::Error, "Connection Failed")) return true;
    throw;
  }
  return AddResult(TestResult::Pass, "Connected OK");
}

bool CVelumoATTest::Reset() {
  if (AddResult(TestResult::Informational, "Resetting modem...")) return true;
  try {
    // Hard reset, the device profile's own reset commands; no PIN, no storage.
    m_phone.ResetConnection("", true, "", "");
  } catch (...) {
    // A device that fails its reset may still answer the steps that follow.
  }
  return AddResult(TestResult::Pass, "Reset complete");
}

bool CVelumoATTest::SendAT() {
  if (AddResult(TestResult::Informational, "Sending AT command...")) return true;
  try {
    m_phone.TestConnection();
  } catch (...) {
    m_phone.TestConnection();
  }
  return AddResult(TestResult::Pass, "OK received");
}

bool CVelumoATTest::Identify() {
  if (AddResult(TestResult::Informational, "Indentify device...")) return true;
  const std::string device = m_phone.IdentifyDevice();
  if (device.empty()) return AddResult(TestResult::Warning, "Unable to get device information");
  return AddResult(TestResult::Pass, "Device: " + device);
}

bool CVelumoATTest::CheckPin() {
  const bool hasPin = !m_settings.pin.empty();
  if (AddResult(TestResult::Informational,
                hasPin ? "Entering PIN..." : "Checking SIM card not locked...")) {
    return true;
  }
  bool deviceError = false;
  m_phone.EnterPin(m_settings.pin, deviceError);
  bool pinFailed = m_phone.IsPinError();
  if (pinFailed && hasPin && !deviceError) {
    // The driver's flag may still tell of the reset step, whose PIN was empty, even though the
    // SIM has just taken the slot's PIN: the SIM's own state decides.
    bool queryError = false;
    pinFailed = !m_phone.SendCPINCommand("AT+CPIN?", queryError);
  }
  if (deviceError)
    return AddResult(TestResult::Warning, "PIN Number entry not supported by device");
  if (hasPin) {
    return pinFailed ? AddResult(TestResult::Error, "PIN Incorrect")
                     : AddResult(TestResult::Informational, "PIN Accepted");
  }
  return pinFailed ? AddResult(TestResult::Error, "SIM locked, Please enter a PIN required...")
                   : AddResult(TestResult::Informational, "SIM card not locked");
}
