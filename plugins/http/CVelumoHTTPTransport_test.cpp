// The slot's HTTP settings in the store, and the HTTP plug-in module through the loader
// (installed below a temporary VELUMO_HOME) sending to the fake gateways.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/errors/CGeneralException.h"
#include "platform/com/ErrorInfo.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"
#include "plugins/http/HttpPluginInfo.h"
#include "tools/fakegateway/FakeGateway.h"

namespace plugins::http {
namespace {

namespace reg = platform::registry;

// Writes straight to the store, past the settings class. A failed ASSERT leaves only this helper,
// not the test that called it.
void SetSlotValue(int32_t n, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(n),
                           KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
  reg::CloseKey(key);
}

// Gives "<missing>" for an absent key as well as an absent value, so a test can tell a value that
// was never written from one stored empty.
std::string StoredValue(int32_t n, const std::string& name) {
  HKEY key = nullptr;
  std::string data = "<missing>";
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(n),
                   KEY_READ, &key) == ERROR_SUCCESS) {
    if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
    reg::CloseKey(key);
  }
  return data;
}

class HttpSettings : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  // Handed to each settings object a test builds, so it has to outlive them; as a fixture member
  // it does.
  std::string m_error;
};

// Nothing was written to slot 3, and the load still succeeds with defaults. Only the account has
// no default, so validation reports exactly two lines, each with its own line end.
TEST_F(HttpSettings, AnEmptySlotLoadsTheDefaultsAndNeedsTheAccount) {
  CConfigVelumoHTTPTransport settings(m_error);
  settings.Load(3);
  EXPECT_EQ(settings.m_sFromAddress, "DORVIK");
  EXPECT_EQ(settings.m_nMaxConcatMsgs, 1);
  EXPECT_FALSE(settings.m_bUseHTTPProxy);
  EXPECT_EQ(settings.m_sPrimaryGateway, DefaultPrimaryGateway());
  EXPECT_EQ(settings.Validate(), "Please enter a Username\nPlease enter a Password\n");
}

// Starts from settings known to be valid, so any message comes from the change a case makes. The
// concatenation limit is probed at its edges: 0 and 11 are refused, 10 passes. The last case
// breaks two fields and fixes the order of the lines.
TEST_F(HttpSettings, ValidationLines) {
  CConfigVelumoHTTPTransport good(m_error);
  good.Load(1);
  good.m_sUsername = "u";
  good.m_sPassword = "p";
  ASSERT_EQ(good.Validate(), "");
  const std::pair<std::function<void(CConfigVelumoHTTPTransport&)>, std::string> cases[] = {
      {[](auto& s) { s.m_sPrimaryGateway.clear(); }, "Please enter a Primary Server Address\n"},
      {[](auto& s) { s.m_sBackupGateway.clear(); }, "Please enter a Backup Server Address\n"},
      {[](auto& s) { s.m_sFromAddress.clear(); }, "Please enter a Sender's ID\n"},
      {[](auto& s) { s.m_bUseHTTPProxy = true; }, "Please enter a Proxy Server Address\n"},
      {[](auto& s) { s.m_sProxyAddress = ""; }, ""},  // proxy off: no address needed
      {[](auto& s) { s.m_nMaxConcatMsgs = 0; },
       "Max. concatenation messages must be between 1 and 10\n"},
      {[](auto& s) { s.m_nMaxConcatMsgs = 11; },
       "Max. concatenation messages must be between 1 and 10\n"},
      {[](auto& s) { s.m_nMaxConcatMsgs = 10; }, ""},
      {[](auto& s) {
         s.m_sUsername.clear();
         s.m_nMaxConcatMsgs = 0;
       },
       "Please enter a Username\nMax. concatenation messages must be between 1 and 10\n"},
  };
  for (const auto& [change, message] : cases) {
    CConfigVelumoHTTPTransport s(m_error);
    // A fresh copy for each case keeps one change from leaking into the next.
    s.CopyFrom(good);
    change(s);
    EXPECT_EQ(s.Validate(), message);
  }
}

TEST_F(HttpSettings, SaveWritesAllTenValuesWithThePasswordsProtected) {
  CConfigVelumoHTTPTransport settings(m_error);
  settings.Load(2);
  settings.m_sUsername = "user";
  settings.m_sPassword = "gw-pass";
  settings.m_sProxyUsername = "proxy-user";
  settings.m_sProxyPassword = "proxy-pass";
  settings.m_sProxyAddress = "proxy.example:3128";
  settings.m_nMaxConcatMsgs = 4;
  settings.Save(2);
  EXPECT_EQ(StoredValue(2, "HTTPGWUsername"), "user");
  EXPECT_EQ(StoredValue(2, "HTTPGWMaxConcatMsgs"), "4");
  EXPECT_EQ(StoredValue(2, "HTTPGWUseHTTPProxy"), "0");
  // Both passwords contain "pass", so one search covers both. The check for "<missing>" comes
  // first because an absent value would pass the search as well.
  for (const char* secret : {"HTTPGWPassword", "HTTPGWProxyPassword"}) {
    const std::string stored = StoredValue(2, secret);
    EXPECT_NE(stored, "<missing>");
    EXPECT_EQ(stored.find("pass"), std::string::npos) << secret << " stored in clear";
  }
  // A second object proves that the values come back from the store and that the protected
  // passwords can be read again.
  CConfigVelumoHTTPTransport again(m_error);
  again.Load(2);
  EXPECT_EQ(again.m_sPassword, "gw-pass");
  EXPECT_EQ(again.m_sProxyUsername, "proxy-user");
  EXPECT_EQ(again.m_sProxyPassword, "proxy-pass");
  EXPECT_EQ(again.m_sProxyAddress, "proxy.example:3128");
}

// The module through the loader, as every host uses it.
class HttpPlugin : public HttpSettings {
 protected:
  void SetUp() override {
    HttpSettings::SetUp();
    // The check sits in SetUp, so without root the test bodies do not run and are reported as
    // skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    ASSERT_EQ(RegisterPluginModule(InstallModule()), S_OK);
    ASSERT_EQ(CreateTransportPlugin(kProgId, m_plugin), S_OK);
    // Writing the slot after creating the plug-in is early enough, since settings are loaded at
    // connect or validation. Both gateways point at the same fake, so a request reaches it
    // whichever gateway is chosen.
    SetSlotValue(1, "HTTPGWUsername", "velumo");
    SetSlotValue(1, "HTTPGWPassword", "secret");
    SetSlotValue(1, "HTTPGWPrimaryGateway", m_gateway.Address());
    SetSlotValue(1, "HTTPGWBackupGateway", m_gateway.Address());
  }
  std::string ShortText() {
    std::string text;
    EXPECT_EQ(m_plugin->get_ShortErrorMessage(&text), S_OK);
    return text;
  }
  HRESULT Send(int32_t& rejected, std::string& reference) {
    // 99 is neither of the two values a failed send writes (-1 and 0), so a test can see whether
    // the plug-in touched the output.
    rejected = 99;
    return m_plugin->SendMessage(5, 1, "447700900123", "Hello", 0, "", &reference, &rejected);
  }

  // Declared before the plug-in so that the plug-in is released while the gateway still exists.
  tools::fakegateway::FakeGateway m_gateway;
  ComPtr<ITransportPlugin> m_plugin;
};

TEST_F(HttpPlugin, ConnectsSendsAndKeepsTheStatusText) {
  ASSERT_EQ(m_plugin->put_DeviceNumber(1), S_OK);
  ASSERT_EQ(m_plugin->Connect(), S_OK);
  EXPECT_EQ(ShortText(), "");
  int32_t rejected = 0;
  std::string reference;
  ASSERT_EQ(Send(rejected, reference), S_OK);
  EXPECT_EQ(reference, "1");
  EXPECT_EQ(rejected, 99) << "a success leaves the rejected value untouched";
  EXPECT_EQ(ShortText(), "Ready");

  // A refused number concerns this one message: the send fails with -1, yet the status text stays
  // "Ready". The reason is found in the error info instead.
  m_gateway.Next("reject:INVALID_NUMBER");
  EXPECT_EQ(Send(rejected, reference), E_FAIL);
  EXPECT_EQ(rejected, -1);
  EXPECT_EQ(ShortText(), "Ready");
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(
      info->description.find("CHTTPTransport::SendMessage - Send Failed, Reason: Invalid Number"),
      std::string::npos)
      << info->description;

  // Missing credit is not a rejection of the message, so the output is 0, and here the status text
  // does change.
  m_gateway.Next("reject:INSUFFICIENT_CREDIT");
  EXPECT_EQ(Send(rejected, reference), E_FAIL);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(m_plugin->Connect(), S_OK);
  EXPECT_EQ(ShortText(), "Insufficient Credit") << "kept across a connect until the next send";

  plugins::VARIANT_BOOL flag = 0;
  EXPECT_EQ(m_plugin->get_IsConnected(&flag), S_OK);
  EXPECT_NE(flag, 0);
  EXPECT_EQ(m_plugin->Disconnect(), S_OK);
  EXPECT_EQ(m_plugin->get_IsConnected(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  // Sending does not reconnect by itself: after Disconnect it fails, and not as a rejection.
  EXPECT_EQ(Send(rejected, reference), E_FAIL);
  EXPECT_EQ(rejected, 0);
}

// The gateway holds the whole form when the abort comes: the send ends with the contract's
// unknown outcome, so the server does not post it again.
TEST_F(HttpPlugin, AnAbortEndsAHangingSendAsUnknownUntilCleared) {
  ComPtr<ITransportPluginAbort> abort;
  ASSERT_EQ(m_plugin.As(IID_ITransportPluginAbort, abort), S_OK);
  ASSERT_EQ(m_plugin->put_DeviceNumber(1), S_OK);
  ASSERT_EQ(m_plugin->Connect(), S_OK);
  m_gateway.SetMode("hang");
  // Waits until the gateway has seen the request, so that the abort meets a send in progress and
  // not one that has yet to start.
  std::thread stopper([&] {
    while (m_gateway.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(abort->RequestAbort(), S_OK);
  });
  const auto start = std::chrono::steady_clock::now();
  int32_t rejected = 0;
  std::string reference;
  EXPECT_EQ(Send(rejected, reference), kSendOutcomeUnknownError);
  stopper.join();
  // The bound only has to show that the abort ended the send; the hanging gateway would not have
  // answered.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(rejected, 0) << "not counted as an attempt";
  // Exactly one request shows that the aborted send was not tried again, although a backup address
  // is set.
  EXPECT_EQ(m_gateway.Requests().size(), 1u);

  // Both steps are needed before the next send: the gateway must answer again, and the plug-in
  // must forget the abort.
  m_gateway.Reset();
  EXPECT_EQ(abort->ClearAbort(), S_OK);
  EXPECT_EQ(Send(rejected, reference), S_OK);
}

TEST_F(HttpPlugin, ValidationResourcesAndRefusedCalls) {
  plugins::VARIANT_BOOL valid = 0;
  EXPECT_EQ(m_plugin->ValidateConfiguration(&valid), E_FAIL) << "no device number";
  ASSERT_EQ(m_plugin->put_DeviceNumber(1), S_OK);
  EXPECT_EQ(m_plugin->ValidateConfiguration(&valid), S_OK);
  EXPECT_NE(valid, 0);
  // Changes only the store, not the plug-in object. The next answer turns to false because each
  // validation loads the slot again.
  SetSlotValue(1, "HTTPGWPrimaryGateway", "");
  EXPECT_EQ(m_plugin->ValidateConfiguration(&valid), S_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(m_plugin->ValidateConfiguration(nullptr), E_INVALIDARG);

  // Starting with text in both strings proves that the call empties them.
  std::string type = "x", name = "y";
  EXPECT_EQ(m_plugin->GetResourceUsage(&type, &name), S_OK);
  EXPECT_EQ(type + name, "");
  std::string phone, payload;
  EXPECT_EQ(m_plugin->GetMessage(&phone, &payload), E_FAIL);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->description.find("Incoming not supported by this transport"), std::string::npos);
  int32_t rejected = 0;
  // The null reference is refused although the other output is valid.
  EXPECT_EQ(m_plugin->SendMessage(1, 1, "1", "x", 0, "", nullptr, &rejected), E_INVALIDARG);
}

}  // namespace
}  // namespace plugins::http
