#pragma once
// For the TAP tests: a registry store below a temporary VELUMO_HOME with one modem (id 7) on
// a simulated modem whose data calls reach a fake paging service, short TAP waits, and
// telephony started for the test. Header-only.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/errors/CGeneralException.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"
#include "plugins/tap/CConfigVelumoTapTransport.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/TapTiming.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/tapservice/TapService.h"
#include "tools/testing/ProgressWait.h"

namespace plugins::tap::testing {

constexpr uint32_t kModemId = 7;

class TapRig : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
    m_service = std::make_shared<tools::tapservice::TapService>();
    m_sim = std::make_unique<tools::modemsim::PtyModem>();
    m_sim->With([&](tools::modemsim::Modem& m) { m.SetDataPeer(m_service); });
    const std::string modem =
        std::string("SOFTWARE\\Korrinth\\Velumo\\Modems\\") + std::to_string(kModemId);
    SetValue(modem, "Name", "Test Modem");
    SetValue(modem, "Port", m_sim->DevicePath());
    SetValue(modem, "GuardTime", "1");
    SetValue(modem, "CommandWait", "2000");
    SetValue(modem, "DialWait", "3000");
    TapTiming timing;
    timing.lineOpenPause = 1;
    timing.makeCallReplyWait = timing.connectWait = 10000;
    timing.dropReplyWait = timing.hangUpWait = 10000;
    // Long enough that a loaded machine does not turn a slow answer into a missed one.
    timing.wakeUpWait = 1000;
    timing.replyWait = timing.goAheadWait = 3000;
    SetTapTiming(timing);
    CTAPIWrapper::Initialise();
  }
  void TearDown() override {
    CTAPIWrapper::Uninitialise();
    m_sim.reset();
    TempStore::TearDown();
  }

  static void SetValue(const std::string& path, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::registry::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::registry::SetValue(key, name, value), ERROR_SUCCESS);
    platform::registry::CloseKey(key);
  }

  void DialResult(const std::string& result) {
    m_sim->With([&](tools::modemsim::Modem& m) { m.SetDialResult(result); });
  }
  // Sets the service's faults (on top of none); it keeps asking for the configured password.
  template <class Change>
  void Faults(Change&& change) {
    tools::tapservice::TapServiceFaults faults;
    faults.password = "Secret77";
    change(faults);
    m_service->SetFaults(faults);
  }
  bool InCall() {
    bool up = false;
    m_sim->With([&](tools::modemsim::Modem& m) { up = m.InCall(); });
    return up;
  }
  // The modem takes the hang-up from the line on its own thread: wait for it while the test's
  // work goes on (tools::testing::WaitForProgress).
  ::testing::AssertionResult HungUp() {
    return tools::testing::WaitForProgress([&] { return !InCall(); });
  }

  // Settings for use, as a slot would hold them.
  void Configure(CConfigVelumoTapTransport& settings, const std::string& number = "0800123456") {
    TapSettingsValues& v = settings.Values();
    v.deviceId = kModemId;
    v.dialupNumber = number;
    v.password = "Secret77";
    Faults([](auto&) {});
  }

  std::shared_ptr<tools::tapservice::TapService> m_service;
  std::unique_ptr<tools::modemsim::PtyModem> m_sim;
  std::string m_configError;
};

}  // namespace plugins::tap::testing
