#pragma once
// The test of a GSM handset or modem slot: connects to the slot's port with its line settings,
// resets the device, checks that it answers "AT", identifies it and checks the SIM's PIN, each
// step as result lines of the transport test. The device driver's "TX: "/"RX: " trace goes into
// the report between the lines (the PIN masked by the driver).
//
// The test works on the slot settings it is given (which must outlive it) and owns its driver;
// the port it opens is closed when the object is destroyed. An abort breaks the driver's
// running wait. Threads: as CVelumoTransportTest.

#include "gsm/device/CNokiaPhone.h"
#include "plugins/at/CVelumoATSettings.h"
#include "plugins/common/test/CVelumoTransportTest.h"

class CVelumoATTest : public CVelumoTransportTest {
 public:
  explicit CVelumoATTest(const CVelumoATSettings& settings,
                         const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming(),
                         std::string supportAddress = ReadSupportAddress());
  ~CVelumoATTest() override;

  // The slot's transport followed by " Test".
  std::string GetTitle() override;

 protected:
  bool RunTestSteps() override;
  void AbortTest() override;

 private:
  bool Connect();
  bool Reset();
  bool SendAT();
  bool Identify();
  bool CheckPin();

  const CVelumoATSettings& m_settings;
  CNokiaPhone m_phone;
};
