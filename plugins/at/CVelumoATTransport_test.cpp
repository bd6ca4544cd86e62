// The AT plug-in module as hosts see it: installed into a plug-in folder below a temporary
// VELUMO_HOME, registered, created by ProgID and driven through the transport contract.

#include "plugins/at/CVelumoATTransport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/ErrorInfo.h"
#include "platform/registry/TestStore.h"
#include "plugins/at/ATPluginInfo.h"
#include "plugins/common/PluginLoader.h"

namespace plugins::at {
namespace {

namespace reg = platform::registry;

class ATModule : public reg::testsupport::TempStore {
 protected:
  // The temporary store must exist before the module registers itself, since registration writes
  // there. Without root the skip happens here, and the test bodies do not run.
  void SetUp() override {
    TempStore::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    ASSERT_EQ(RegisterPluginModule(InstallModule()), S_OK);
  }
  // A slot of -1 leaves the device number unset, which is the state of a fresh object. EXPECT is
  // used because ASSERT cannot return from a function with a result, so callers check the pointer
  // themselves.
  ComPtr<ITransportPlugin> Create(const char* progId, int32_t slot = -1) {
    ComPtr<ITransportPlugin> plugin;
    EXPECT_EQ(CreateTransportPlugin(progId, plugin), S_OK);
    if (plugin && slot != -1) {
      EXPECT_EQ(plugin->put_DeviceNumber(slot), S_OK);
    }
    return plugin;
  }
  // Writes one value straight into the slot's key, past the plug-in, so a test can also store
  // settings that the windows would refuse.
  void Put(int slot, const std::string& name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE,
                             "SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(slot),
                             KEY_READ | KEY_WRITE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(key, name, data), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  // The marker "<missing>" tells an absent key or value from one stored as an empty string. It is
  // set again after a failed query in case the query changed the string.
  static std::string Stored(const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == ERROR_SUCCESS) {
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
      reg::CloseKey(key);
    }
    return data;
  }
};

TEST_F(ATModule, RegistersBothTransports) {
  EXPECT_EQ(Stored("SOFTWARE\\Korrinth\\Velumo\\Transports\\Handset", "ProgID"), kHandsetProgId);
  EXPECT_EQ(Stored("SOFTWARE\\Korrinth\\Velumo\\Transports\\GSM Modem", "ProgID"), kGSMModemProgId);
  for (const char* progId : {kHandsetProgId, kGSMModemProgId}) {
    auto plugin = Create(progId);
    ASSERT_TRUE(plugin);
    void* own = nullptr;
    // A successful QueryInterface hands out a reference of its own, so the Release below is needed
    // to balance it.
    EXPECT_EQ(plugin->QueryInterface(kATTransportIid, &own), S_OK) << progId;
    if (own) static_cast<ITransportPlugin*>(own)->Release();
  }
}

TEST_F(ATModule, FreshObjectWantsADeviceNumber) {
  auto plugin = Create(kGSMModemProgId);
  ASSERT_TRUE(plugin);
  VARIANT_BOOL valid = VARIANT_FALSE;
  std::string type, name;
  // All four calls are made while this list is built, one after another, so the loop only compares
  // results already collected.
  const std::vector<std::pair<const char*, HRESULT>> calls = {
      {"ValidateConfiguration", plugin->ValidateConfiguration(&valid)},
      {"GetResourceUsage", plugin->GetResourceUsage(&type, &name)},
      {"ShowSettingsDialog", plugin->ShowSettingsDialog(0)},
      {"RunTest", plugin->RunTest(0)}};
  for (const auto& [method, hr] : calls) {
    EXPECT_EQ(hr, E_FAIL) << method;
  }
  // Called once more so that the error information taken next belongs to this method and not to
  // RunTest, the last call in the list above.
  EXPECT_EQ(plugin->ValidateConfiguration(&valid), E_FAIL);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->description.find("Device number not assinged"), std::string::npos)
      << info->description;
  EXPECT_NE(info->description.find("CVelumoATTransport::ValidateConfiguration"), std::string::npos);
  // The source is the ProgID of the class, while the description names the C++ class that both
  // transport types share.
  EXPECT_EQ(info->source, "Korrinth.GSMModemTransport.1");
}

TEST_F(ATModule, WindowOperationsNeedTheWindowLibraryAndAnApplication) {
  auto plugin = Create(kHandsetProgId, 1);
  ASSERT_TRUE(plugin);
  // The window library has not been installed at this point, so the failure has to name the file.
  EXPECT_EQ(plugin->RunTest(0), E_FAIL);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(
      info->description.find("The settings window library velumo_at_ui.so is not available: "),
      std::string::npos)
      << info->description;
  EXPECT_NE(info->description.find("CVelumoATTransport::RunTest"), std::string::npos);

  // The same object is used after the library appears, which shows that the earlier failed load is
  // not remembered. The next failure comes from the library itself, as this test starts no window
  // application.
  InstallUiModule();
  // A value other than 0 shows that the failing call really clears the handle.
  int32_t child = 7;
  EXPECT_EQ(plugin->CreateSettingsControl(0, &child), E_FAIL);
  EXPECT_EQ(child, 0);
  info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->description.find("The settings windows need a running window application"),
            std::string::npos)
      << info->description;
}

TEST_F(ATModule, AnswersTheTransportHalfWithFixedValues) {
  auto plugin = Create(kHandsetProgId, 1);
  ASSERT_TRUE(plugin);
  // Each variable starts as the opposite of the expected answer, so a getter that wrote nothing
  // would be noticed.
  VARIANT_BOOL out = VARIANT_FALSE, in = VARIANT_FALSE, permanent = VARIANT_TRUE,
               connected = VARIANT_TRUE;
  EXPECT_EQ(plugin->get_SupportsOutgoing(&out), S_OK);
  EXPECT_EQ(plugin->get_SupportsIncoming(&in), S_OK);
  EXPECT_EQ(plugin->get_PermanentConnection(&permanent), S_OK);
  // Connect succeeds, yet get_IsConnected must still answer false afterwards.
  EXPECT_EQ(plugin->Connect(), S_OK);
  EXPECT_EQ(plugin->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(std::vector<VARIANT_BOOL>({out, in, permanent, connected}),
            std::vector<VARIANT_BOOL>({VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE}));
  // The 7 must survive the call, since SendMessage leaves its out arguments alone. The null
  // message reference in the same call is accepted, whereas a null flag is not.
  int32_t rejected = 7;
  EXPECT_EQ(plugin->SendMessage(1, 0, "447700900123", "hi", 0, "", nullptr, &rejected), S_OK);
  EXPECT_EQ(rejected, 7);
  EXPECT_EQ(plugin->SendMessage(1, 0, "447700900123", "hi", 0, "", nullptr, nullptr), E_INVALIDARG);
  std::string text = "old";
  EXPECT_EQ(plugin->get_LongErrorMessage(&text), S_OK);
  EXPECT_EQ(text, "");
}

TEST_F(ATModule, ReportsThePortAndValidatesTheSlot) {
  Put(3, "Transport", "GSM Modem");
  Put(3, "CommPort", "COM3");
  Put(4, "Transport", "Handset");
  // Zero lies below the allowed range of 1 to 256. Slot 4 also has no CommPort, so it breaks the
  // port rule as well.
  Put(4, "MaxConcatMsgs", "0");
  auto modem = Create(kGSMModemProgId, 3);
  auto handset = Create(kHandsetProgId, 4);
  ASSERT_TRUE(modem && handset);
  std::string type, name;
  EXPECT_EQ(modem->GetResourceUsage(&type, &name), S_OK);
  EXPECT_EQ(std::make_pair(type, name),
            std::make_pair(std::string("COM port"), std::string("COM3")));
  EXPECT_EQ(handset->GetResourceUsage(&type, &name), S_OK);
  // The string still held "COM3" from the call before, so an empty result proves that a slot
  // without a port overwrites it.
  EXPECT_EQ(name, "");
  VARIANT_BOOL valid = VARIANT_FALSE;
  EXPECT_EQ(modem->ValidateConfiguration(&valid), S_OK);
  EXPECT_EQ(valid, VARIANT_TRUE);
  // Here valid is still VARIANT_TRUE from the modem, so the false below must have been written by
  // this call.
  EXPECT_EQ(handset->ValidateConfiguration(&valid), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
}

}  // namespace
}  // namespace plugins::at
