/*
 * Checks that one handset slot's TAP values survive the trip through the registry and that
 * validation reports the bad ones in a fixed order. The tests run on a temporary store, so a slot
 * that was not saved first is empty.
 */
#include "plugins/tap/CConfigVelumoTapTransport.h"

#include <gtest/gtest.h>

#include "platform/com/ComError.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"

namespace plugins::tap {
namespace {

class TapSettings : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  std::string m_error;
};

TEST_F(TapSettings, AnEmptySlotLoadsDefaultsForEditingAndAsksForModemAndNumber) {
  CConfigVelumoTapTransport settings(m_error);
  settings.Load(3, false);
  TapSettingsValues expected;
  // The struct's own default is -1, but loading an empty slot for editing gives 0, which Validate
  // also takes as no modem chosen.
  expected.deviceId = 0;
  EXPECT_EQ(settings.Values(), expected);
  EXPECT_EQ(settings.Validate(), "Please select a modem\nPlease enter a phone number\n");
  // For use, the modem and the number are required.
  CConfigVelumoTapTransport forUse(m_error);
  EXPECT_THROW(forUse.Load(3, true), platform::com::ComError);
}

TEST_F(TapSettings, SavedValuesComeBackAndOutOfRangeOnesAreNamed) {
  CConfigVelumoTapTransport settings(m_error);
  TapSettingsValues& v = settings.Values();
  // Four values break a limit: 9600 is above 2400, 0 messages is below 1, length 2001 is one over
  // 2000, and 36000001 ms is one over 36000 s (36000 * 1000). Save and Load still carry them
  // unchanged; reporting them is left to Validate.
  v = {7, "0800 1", 9600, 2400, "", "pw", 0, 2001, 36000001, true, ""};
  settings.Save(2);
  CConfigVelumoTapTransport loaded(m_error);
  loaded.Load(2, true);
  EXPECT_EQ(loaded.Values(), v);
  EXPECT_EQ(loaded.Validate(),
            "Min Baudrate must not be greater than Max Baudrate\n"
            "Max message length must be between 40 to 2000\n"
            "Msgs per connection must be between 1 to 10000\n"
            "Retry Delay After Error must not be greater than 36000 secs\n"
            "Please enter a valid path and filename for the log file\n");
  std::string stored;
  HKEY key = nullptr;
  ASSERT_EQ(platform::registry::OpenKey(HKEY_LOCAL_MACHINE,
                                        "SOFTWARE\\Korrinth\\Velumo\\Handsets\\2", KEY_READ, &key),
            ERROR_SUCCESS);
  // Reads the raw value directly, because Load would hand back the plain password.
  ASSERT_EQ(platform::registry::QueryValue(key, "TAPPassword", &stored), ERROR_SUCCESS);
  platform::registry::CloseKey(key);
  EXPECT_NE(stored, "pw") << "kept protected";
}

}  // namespace
}  // namespace plugins::tap
