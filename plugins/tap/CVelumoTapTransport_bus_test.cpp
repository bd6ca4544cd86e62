// A slot on the TAP plug-in, through the real engine: velumo-testserver on a private bus with
// the TAP module installed below its VELUMO_HOME, dialling the simulated modem that joins the
// call to the fake paging service.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/client/SMSEngineProxy.h"
#include "platform/registry/Registry.h"
#include "plugins/common/ModuleInstall.h"
#include "plugins/common/PluginLoader.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/tapservice/TapService.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using tools::tapservice::Page;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

class TapSlot : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    setenv("VELUMO_TAP_TIMING_SCALE", "0.05", 1);
    const std::string module = plugins::InstallModuleFile(VELUMO_TAP_MODULE, "velumo_tap.so");
    ASSERT_EQ(plugins::RegisterPluginModule(module), S_OK);
    m_sim.With([&](tools::modemsim::Modem& m) { m.SetDataPeer(m_service); });
    SetModemValue("Port", m_sim.DevicePath());
    SetModemValue("GuardTime", "1");
    TestServer::SetSlotValue(1, "Transport", "TAP");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "TAPIDeviceId", "7");
    TestServer::SetSlotValue(1, "TAPIDialupNumber", "0800 123");
  }
  static void SetModemValue(const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        platform::registry::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Modems\\7",
                                      KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    ASSERT_EQ(platform::registry::SetValue(key, name, value), ERROR_SUCCESS);
    platform::registry::CloseKey(key);
  }

  void TearDown() override { unsetenv("VELUMO_TAP_TIMING_SCALE"); }

  EnumJobStatus FinalStatus(int32_t id) {
    EnumJobStatus status = jsPending;
    WaitUntil(
        [&] {
          EXPECT_TRUE(m_proxy->GetSendStatus(id, status).Ok());
          return status != jsPending;
        },
        std::chrono::seconds(30));
    return status;
  }

  std::shared_ptr<tools::tapservice::TapService> m_service =
      std::make_shared<tools::tapservice::TapService>();
  tools::modemsim::PtyModem m_sim;
  TestServer m_server;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

TEST_F(TapSlot, PagesAJobThroughTheModemCallAndHangsUp) {
  m_server.Start();
  ASSERT_TRUE(SMSEngineProxy::Open(m_proxy).Ok());
  int32_t id = 0;
  ASSERT_TRUE(m_proxy->SendMessage("+44 7700 900123", "Hello pager", mtTextMessage, 1, id).Ok());
  EXPECT_EQ(FinalStatus(id), jsSent);
  EXPECT_EQ(m_service->Pages(), (std::vector<Page>{{"447700900123", "Hello pager"}}));
  // One message per connection: the server hangs up after it.
  EXPECT_TRUE(WaitUntil([&] { return m_service->Logoffs() == 1; }));
  EXPECT_TRUE(WaitUntil([&] {
    bool up = true;
    m_sim.With([&](tools::modemsim::Modem& m) { up = m.InCall(); });
    return !up;
  }));
}

// A slot that stores no ReconnectDelayAfterError redialled a busy paging line at once, every
// second or so; a paging operator bars a number that does that.
TEST_F(TapSlot, ABusyLineIsNotRedialledBeforeTheTapDelay) {
  m_sim.With([](tools::modemsim::Modem& m) { m.SetDialResult("BUSY"); });
  m_server.Start();
  ASSERT_TRUE(SMSEngineProxy::Open(m_proxy).Ok());
  int32_t id = 0;
  ASSERT_TRUE(m_proxy->SendMessage("447700900123", "Hello pager", mtTextMessage, 1, id).Ok());
  auto dials = [&] {
    size_t n = 0;
    for (const auto& line : m_sim.CommandLines()) n += line.rfind("ATD", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return dials() == 1; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(dials(), 1u);
  EnumJobStatus status = jsSent;
  EXPECT_TRUE(m_proxy->GetSendStatus(id, status).Ok());
  EXPECT_EQ(status, jsPending);  // a busy line is no attempt: the job waits for the next dial
}

}  // namespace
