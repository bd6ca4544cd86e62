// The AT slot settings: the validation rules, the default line settings of the two types, and
// what writing a slot leaves in the configuration store.

#include "plugins/at/CVelumoATSettings.h"

#include <gtest/gtest.h>

#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"

namespace {

namespace reg = platform::registry;

// A slot that passes every rule: the port is set, 3 lies within 1 to 256, and logging, PIN and
// SMSC number keep their defaults, which no rule objects to. A case that changes one field
// therefore shows the effect of that field alone.
CVelumoATSettings ValidSlot() {
  CVelumoATSettings s;
  s.transport = "Handset";
  s.commPort = "COM1";
  s.maxConcatMsgs = 3;
  return s;
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything. The
// text is the complete expected answer, "" for a valid slot.
struct RuleCase {
  const char* name;
  void (*change)(CVelumoATSettings&);
  const char* text;
};

// The messages are written out here instead of being shared with the code under test, so a change
// of wording or a lost line end makes a case fail.
const char kPort[] = "Please select a COMs port\n";
const char kConcat[] = "Max. concatenation messages must be between 1 and 256\n";
const char kSmsc[] = "SMSC Number must be in international format\n";
const char kLog[] = "Please enter a valid path and filename for the log file\n";
const char kPin[] = "Please enter a valid PIN number ('0000'->'9999')\n";

// Limits are tested on both sides: 0 and 1, 256 and 257 for the message count, and three, four and
// five digits for the PIN.
const RuleCase kRules[] = {
    {"AllValid", [](CVelumoATSettings&) {}, ""},
    {"EmptyPort", [](CVelumoATSettings& s) { s.commPort = ""; }, kPort},
    {"Concat0", [](CVelumoATSettings& s) { s.maxConcatMsgs = 0; }, kConcat},
    {"ConcatNegative", [](CVelumoATSettings& s) { s.maxConcatMsgs = -1; }, kConcat},
    {"Concat1", [](CVelumoATSettings& s) { s.maxConcatMsgs = 1; }, ""},
    {"Concat256", [](CVelumoATSettings& s) { s.maxConcatMsgs = 256; }, ""},
    {"Concat257", [](CVelumoATSettings& s) { s.maxConcatMsgs = 257; }, kConcat},
    {"SmscInternational", [](CVelumoATSettings& s) { s.smscNumber = "447700900123"; }, ""},
    {"SmscNational", [](CVelumoATSettings& s) { s.smscNumber = "07700900123"; }, kSmsc},
    {"LoggingWithPath",
     [](CVelumoATSettings& s) {
       // The rule asks only that the path is not empty; validation does not open the file.
       s.enableLogging = true;
       s.logFilePath = "/tmp/at.log";
     },
     ""},
    {"LoggingWithoutPath", [](CVelumoATSettings& s) { s.enableLogging = true; }, kLog},
    {"PathWithoutLogging", [](CVelumoATSettings& s) { s.logFilePath = ""; }, ""},
    {"Pin0000", [](CVelumoATSettings& s) { s.pin = "0000"; }, ""},
    {"Pin9999", [](CVelumoATSettings& s) { s.pin = "9999"; }, ""},
    {"Pin123", [](CVelumoATSettings& s) { s.pin = "123"; }, kPin},
    {"Pin12345", [](CVelumoATSettings& s) { s.pin = "12345"; }, kPin},
    {"PinWithBlank", [](CVelumoATSettings& s) { s.pin = "12 4"; }, kPin},
    {"PortConcatPinTogether",
     [](CVelumoATSettings& s) {
       // Three broken rules with valid ones between them: the lines must follow each other with no
       // gap. "12a4" has the right length and fails on its digit count.
       s.commPort = "";
       s.maxConcatMsgs = 0;
       s.pin = "12a4";
     },
     "Please select a COMs port\nMax. concatenation messages must be between 1 and 256\n"
     "Please enter a valid PIN number ('0000'->'9999')\n"},
    {"EveryRuleInOrder",
     [](CVelumoATSettings& s) {
       // Each change breaks one rule: no port, 300 above 256, a leading 0, logging without a path
       // and a one-letter PIN. The expected text fixes the order of the lines as well as their
       // wording.
       s.commPort = "";
       s.maxConcatMsgs = 300;
       s.smscNumber = "0123";
       s.enableLogging = true;
       s.pin = "x";
     },
     "Please select a COMs port\nMax. concatenation messages must be between 1 and 256\nSMSC "
     "Number must be in "
     "international format\nPlease enter a valid path and filename for the log file\nPlease enter "
     "a valid PIN "
     "number ('0000'->'9999')\n"},
};

class ATSettingsRule : public testing::TestWithParam<RuleCase> {};

// Each case starts from a fresh slot, so no change carries over to the next one.
TEST_P(ATSettingsRule, Validates) {
  CVelumoATSettings s = ValidSlot();
  GetParam().change(s);
  EXPECT_EQ(s.ValidateSettings(), GetParam().text);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rules, ATSettingsRule, testing::ValuesIn(kRules),
                         [](const auto& i) { return std::string(i.param.name); });

// "TAP" and the lower-case "handset" both fall through to 9600, which shows that unknown types get
// the fallback and that the match is exact.
TEST(ATSettings, DefaultLineSettingsFollowTheType) {
  const struct {
    const char* transport;
    const char* defaults;
  } kTypes[] = {{"Handset", "baud=19200 parity=N data=8 stop=1"},
                {"GSM Modem", "baud=9600 parity=N data=8 stop=1"},
                {"TAP", "baud=9600 parity=N data=8 stop=1"},
                {"handset", "baud=9600 parity=N data=8 stop=1"}};
  for (const auto& type : kTypes) {
    CVelumoATSettings s;
    s.transport = type.transport;
    EXPECT_EQ(s.GetCommSettings(), type.defaults) << type.transport;
    // The same text is the default for one type only: Handset stores "" for it, the other types
    // store it in full. Reading it back must give the same text either way.
    s.SetCommSettings("baud=19200 parity=N data=8 stop=1");
    EXPECT_EQ(s.commSettings, s.transport == "Handset" ? "" : "baud=19200 parity=N data=8 stop=1")
        << type.transport;
    EXPECT_EQ(s.GetCommSettings(), "baud=19200 parity=N data=8 stop=1") << type.transport;
  }
}

// Put and Stored use the registry layer directly, so the tests see the data as stored and not as
// the configuration class would read it. The key ends in 2, the slot number that the tests pass to
// WriteSettings.
class ATSettingsStore : public reg::testsupport::TempStore {
 protected:
  static constexpr const char* kSlot = "SOFTWARE\\Korrinth\\Velumo\\Handsets\\2";

  // A failed ASSERT leaves only this helper; the test is marked as failed but runs on.
  void Put(const std::string& name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, kSlot, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(key, name, data), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  // "<missing>" covers both an absent key and an absent value, and keeps them apart from a value
  // stored as empty text.
  std::string Stored(const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, kSlot, KEY_READ, &key) == ERROR_SUCCESS) {
      // Set again so that nothing a failed query may have left in data is returned.
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
      reg::CloseKey(key);
    }
    return data;
  }
};

TEST_F(ATSettingsStore, WritesTheTwelveValuesAndKeepsTheRest) {
  // Values of the slot that this class has no field for; they must come through the write
  // unchanged.
  Put("PreferredMsgStorage", "ME");
  Put("SendSMSMode", "2");
  Put("TestPluginSend", "reject");
  CVelumoATSettings s;
  s.enabled = true;
  s.outgoing = true;
  s.transport = "GSM Modem";
  s.commPort = "/dev/ttyUSB0";
  // The transport has to be set first, since the text is compared with that type's default. For
  // "GSM Modem" the default is 9600 baud, so this text is stored.
  s.SetCommSettings("baud=19200 parity=N data=8 stop=1");
  s.pin = "4321";
  s.extraResetCommands = "AT+CFUN=1";
  s.smscNumber = "447785016005";
  s.maxConcatMsgs = 4;
  s.enableLogging = true;
  s.logFilePath = "/var/log/velumo/at2.log";
  s.WriteSettings(2);

  // Incoming was never set and is still expected as "0": a false flag is written, not left out.
  // PIN is checked separately because its stored form is not the plain text.
  const std::pair<const char*, const char*> kExpected[] = {
      {"Enabled", "1"},
      {"Incoming", "0"},
      {"Outgoing", "1"},
      {"Transport", "GSM Modem"},
      {"CommPort", "/dev/ttyUSB0"},
      {"CommSettings", "baud=19200 parity=N data=8 stop=1"},
      {"ExtraResetCommands", "AT+CFUN=1"},
      {"SMSCNumber", "447785016005"},
      {"MaxConcatMsgs", "4"},
      {"EnableLogging", "1"},
      {"LogFilePath", "/var/log/velumo/at2.log"},
      {"PreferredMsgStorage", "ME"},
      {"SendSMSMode", "2"},
      {"TestPluginSend", "reject"}};
  for (const auto& [name, data] : kExpected) EXPECT_EQ(Stored(name), data) << name;
  EXPECT_TRUE(platform::crypto::IsProtected(Stored("PIN"))) << "the PIN is stored in clear";

  // A second object, so that the values can only have come from the store.
  CVelumoATSettings read;
  read.Load(2);
  EXPECT_EQ(read.pin, "4321");
  EXPECT_EQ(read.commSettings, s.commSettings);
  EXPECT_EQ(read.smscNumber, s.smscNumber);
  EXPECT_EQ(read.maxConcatMsgs, 4);
  EXPECT_TRUE(read.enableLogging);
}

TEST_F(ATSettingsStore, EmptyTextsRemoveTheirValues) {
  // Filled beforehand, so that a missing value afterwards proves a deletion and not just that
  // nothing was written.
  for (const char* name : {"CommSettings", "PIN", "ExtraResetCommands", "SMSCNumber"})
    Put(name, "1234");
  CVelumoATSettings s;
  s.transport = "Handset";
  s.commPort = "COM1";
  s.SetCommSettings("baud=19200 parity=N data=8 stop=1");  // the Handset default
  // The other three texts were never set, so all four are empty at this point.
  s.WriteSettings(2);
  for (const char* name : {"CommSettings", "PIN", "ExtraResetCommands", "SMSCNumber"}) {
    EXPECT_EQ(Stored(name), "<missing>") << name;
  }
  s.WriteSettings(2);  // deleting what is already gone is no error
}

}  // namespace
