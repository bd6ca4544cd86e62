/*
 * Makes one trial call to the TAP service, connecting and disconnecting without sending a page;
 * the result lines before the hang-up double as points where the run can stop early.
 */
#include "plugins/tap/CTapTest.h"

#include "plugins/tap/CTAPTransport.h"

namespace plugins::tap {

bool CTapTest::RunTestSteps() {
  CTAPTransport transport(m_settings);
  transport.SetLogFile(ReportLog());
  const TapSettingsValues& v = m_settings.Values();
  const TestResult info = TestResult::Informational;
  if (AddResult(info, "Connection to TAP Service...")) return true;
  if (AddResult(info, "Dial-up Number: " + v.dialupNumber)) return true;
  if (AddResult(info, "Comms Settings: " +
                          (v.commSettings.empty() ? std::string("Default") : v.commSettings))) {
    return true;
  }
  if (AddResult(info, "Dialing, Please Wait....")) return true;
  // A failed dial leaves by exception, so the Pass line below is reached only after a completed
  // connect.
  transport.Connect();
  if (AddResult(TestResult::Pass, "Connected to TAP Service OK")) return true;
  if (AddResult(info, "Disconnecting from TAP Service...")) return false;
  transport.Disconnect();
  AddResult(TestResult::Pass, "Disconnected from TAP Service OK");
  return false;
}

}  // namespace plugins::tap
