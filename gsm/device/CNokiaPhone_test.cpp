/*
 * Drives the GSM phone driver against a simulated modem on a pseudo-terminal and checks its reset
 * sequence, storage selection, PIN entry, abort and failure reporting. A test builds the Phone
 * fixture, which connects a driver to the simulator, then sets faults or state through sim.With
 * and calls the driver. Results are read from three sides: the command lines the modem received,
 * the driver's trace log, and the captured event records. Connecting alone sends nothing that
 * counts as a command line, so CommandsFrom(0) starts at the first call a test makes; later calls
 * are told apart by taking CommandCount before them.
 */
#include "gsm/device/CNokiaPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>

#include "foundation/errors/CGeneralException.h"
#include "foundation/log/CLogFile.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace {

using gsm::testing::EventLogCapture;
using gsm::testing::FastTiming;
using gsm::testing::ReadTextFile;
using gsm::testing::TempDir;
using tools::modemsim::EchoFault;
using tools::modemsim::Modem;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using tools::testing::IsReady;
using tools::testing::WaitForProgress;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const char kSettings[] = "baud=9600 parity=N data=8 stop=1";

// A driver connected to a simulated modem, with a trace log and the event log captured.
class Phone {
 public:
  // The trace log is attached before the connection is opened, so that the driver has it from its
  // first exchange with the device.
  explicit Phone(ModemConfig config = {}, gsm::serial::GsmTiming timing = FastTiming())
      : sim(std::move(config)), phone(timing) {
    phone.SetLogFile(&log);
    phone.InitialiseConnection(sim.DevicePath(), kSettings);
  }
  std::string Trace() { return ReadTextFile(dir.File("trace.log")); }
  // The command lines the modem received from the n-th one on.
  Lines CommandsFrom(size_t first) {
    Lines all = sim.CommandLines();
    // An index at or past the end gives an empty list, since an iterator beyond end() would be
    // undefined. With 9 lines received, CommandsFrom(7) returns the last two.
    return first >= all.size() ? Lines{} : Lines(all.begin() + long(first), all.end());
  }
  size_t CommandCount() { return sim.CommandLines().size(); }
  size_t Count(const std::string& command) {
    Lines all = sim.CommandLines();
    return size_t(std::count(all.begin(), all.end(), command));
  }

  // The order of these members matters. The log's path comes from dir, and the driver is given a
  // pointer to log and the device path of sim, so those come first. Destruction runs backwards:
  // the driver goes before the modem and the log it uses, and the directory goes after the log
  // file in it.
  EventLogCapture events;
  TempDir dir;
  CLogFile log{dir.File("trace.log")};
  PtyModem sim;
  CNokiaPhone phone;
};

struct ProfileCase {
  const char* name;
  const char* manufacturer;
  const char* resetCommands;  // given to ResetConnection
  Lines sent;                 // what the modem receives
};
// GoogleTest finds this by name lookup and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
// The first two rows give no reset commands, so the profile chosen from the AT+CGMI answer
// supplies them: Wavecom adds AT+CNMI after AT&F. The third row has the same manufacturer, but its
// configured ATZ replaces both profile commands. The steps around them are the same in all three
// rows. ResetCancelsAPromptLeftPending also uses the first row, by its index.
const ProfileCase kProfiles[] = {
    {"Default",
     "Nokia",
     "",
     {"ATE1", "AT+CGMI", "AT&F", "AT", "AT+CPIN?", "AT+CMGF=0", "AT+CPMS=\"ME\",\"ME\",\"ME\""}},
    {"Wavecom",
     "WAVECOM MODEM",
     "",
     {"ATE1", "AT+CGMI", "AT&F", "AT+CNMI=0,0,0,2,0", "AT", "AT+CPIN?", "AT+CMGF=0",
      "AT+CPMS=\"ME\",\"ME\",\"ME\""}},
    {"ConfiguredCommands",
     "WAVECOM MODEM",
     "ATZ,10",
     {"ATE1", "AT+CGMI", "ATZ", "AT", "AT+CPIN?", "AT+CMGF=0", "AT+CPMS=\"ME\",\"ME\",\"ME\""}},
};

class ResetSequence : public testing::TestWithParam<ProfileCase> {};

TEST_P(ResetSequence, SendsTheProfilesCommands) {
  Phone p({.manufacturer = GetParam().manufacturer});
  p.phone.ResetConnection("", false, "", GetParam().resetCommands);
  EXPECT_EQ(p.CommandsFrom(0), GetParam().sent);
  EXPECT_EQ(p.phone.GetSelectedStorage(), "\"ME\",\"ME\",\"ME\"");
  EXPECT_FALSE(p.phone.IsPinError());
  // Texts picks records by their level: 3 gives the errors in these tests and 6 the informational
  // ones. Comparing the whole list also proves that nothing else was recorded at that level.
  EXPECT_EQ(p.events.Texts(6), Lines{"Preferred Storage set to \"ME\",\"ME\",\"ME\""});
}

// The generator's result becomes part of the test name, so case names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Profiles, ResetSequence, testing::ValuesIn(kProfiles),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CNokiaPhone, ResetPausesAreSleptBelowTheLimitOnly) {
  Phone p;
  auto start = Clock::now();
  // The string alternates commands and pauses in milliseconds: AT&F, then 300, then ATZ, then
  // 70000. The first pause gives the lower bound below, the second must not show in the elapsed
  // time.
  p.phone.ResetConnection("", false, "", "AT&F~300~ATZ~70000");
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(elapsed, 300);
  // The 70000 ms pause is past the limit: neither slept nor cut to the limit. The bound leaves
  // a loaded machine many seconds for the rest of the reset.
  EXPECT_LT(elapsed, 20000);
  EXPECT_EQ(p.Count("ATZ"), 1u);
}

TEST(CNokiaPhone, ResetCancelsAPromptLeftPending) {
  // A server that ended mid-send left the modem at the "> " prompt.
  Phone p;
  bool atPrompt = false;
  p.sim.With([&](Modem& m) {
    m.Input("AT+CMGS=18\r");
    atPrompt = m.AtPrompt();
  });
  ASSERT_TRUE(atPrompt);
  p.phone.ResetConnection("", false, "", "");
  p.sim.With([&](Modem& m) { atPrompt = m.AtPrompt(); });
  EXPECT_FALSE(atPrompt);
  EXPECT_EQ(p.CommandsFrom(1), kProfiles[0].sent);
  EXPECT_EQ(p.phone.GetSelectedStorage(), "\"ME\",\"ME\",\"ME\"");
  EXPECT_TRUE(p.sim.Submissions().empty());
}

TEST(CNokiaPhone, HardResetForgetsTheStorageAndStillResets) {
  // With only SM present the modem refuses the ME entry, so the first reset ends with SM
  // remembered.
  Phone p({.storages = {"SM"}});
  p.phone.ResetConnection("", false, "", "");
  EXPECT_EQ(p.phone.GetSelectedStorage(), "\"SM\",\"SM\",\"SM\"");
  size_t before = p.CommandCount();
  p.phone.ResetConnection("", true, "", "");
  // The remembered storage was forgotten: the built-in list is tried from its start.
  Lines after = p.CommandsFrom(before);
  // Guards the unsigned subtraction in the next check, which would wrap round for fewer than two
  // lines.
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], "AT+CPMS=\"ME\",\"ME\",\"ME\"");
  EXPECT_EQ(after.back(), "AT+CPMS=\"SM\",\"SM\",\"SM\"");
}

TEST(CNokiaPhone, DeviceRefusingAte1IsResetWithTheEchoCheckKept) {
  Phone p;
  p.sim.With([](Modem& m) { m.FailCommand("E1", "ERROR"); });
  p.phone.ResetConnection("", false, "", "");
  // Had the echo check been left off, this answer would carry the echo of the command.
  EXPECT_EQ(p.phone.IdentifyDevice(), "Nokia");
}

TEST(CNokiaPhone, StorageTheDeviceAcceptsIsRememberedAndTriedFirst) {
  Phone p;
  p.sim.With([](Modem& m) {
    // A fault applies to commands that begin with the given text. The first refuses the ME
    // entries, the second the entry with SM three times, so "SM",,"SM" with its empty middle field
    // is the first one accepted.
    m.FailCommand("+CPMS=\"ME\"", "+CMS ERROR: 302");
    m.FailCommand("+CPMS=\"SM\",\"SM\"", "+CMS ERROR: 302");
  });
  p.phone.ConfigurePhone("", true);
  EXPECT_EQ(p.phone.GetSelectedStorage(), "\"SM\",,\"SM\"");
  EXPECT_EQ(p.sim.CommandLines().back(), "AT+CPMS=\"SM\",,\"SM\"");
  size_t before = p.CommandCount();
  p.phone.ConfigurePhone("", false);
  // The remembered entry is the only AT+CPMS sent: the ones refused earlier are not tried again.
  EXPECT_EQ(p.CommandsFrom(before), (Lines{"AT+CMGF=0", "AT+CPMS=\"SM\",,\"SM\""}));
}

TEST(CNokiaPhone, PreferredStorageRefusedIsReportedThenTheListIsTried) {
  Phone p({.storages = {"SM"}});
  p.phone.ConfigurePhone("\"XX\"", true);
  EXPECT_EQ(p.phone.GetSelectedStorage(), "\"SM\",\"SM\",\"SM\"");
  Lines info = p.events.Texts(6);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0],
            "Could not select Preferred Storage - \"XX\" - AT+CPMS=\"XX\" command "
            "returned extended error (\r\n+CMS ERROR: 302\r\n)");
  EXPECT_EQ(info[1], "Preferred Storage set to \"SM\",\"SM\",\"SM\"");
}

TEST(CNokiaPhone, NoStorageAcceptedIsReportedOnce) {
  Phone p;
  p.sim.With([](Modem& m) { m.FailCommand("+CPMS", "ERROR"); });
  // Every entry of the list is refused here, yet a single record results; the single refusals of
  // list entries are not reported, unlike that of a configured storage.
  p.phone.ConfigurePhone("", true);
  EXPECT_EQ(p.phone.GetSelectedStorage(), "");
  EXPECT_EQ(p.events.Texts(6), Lines{"Could not select a Preferred Storage, using default"});
}

TEST(CNokiaPhone, IdentifySelectsTheProfile) {
  Phone p({.manufacturer = "WAVECOM MODEM"});
  EXPECT_EQ(p.phone.IdentifyDevice(), "WAVECOM MODEM");
  EXPECT_EQ(p.phone.GetDeviceSettings().GetResetCommands(), "AT&F~0~AT+CNMI=0,0,0,2,0~0");
  p.sim.With([](Modem& m) { m.FailCommand("+CGMI", "ERROR"); });
  // A failed identification gives an empty name and does not keep the earlier Wavecom profile: the
  // reset commands fall back to the default AT&F with a pause of 0.
  EXPECT_EQ(p.phone.IdentifyDevice(), "");
  EXPECT_EQ(p.phone.GetDeviceSettings().GetResetCommands(), "AT&F~0");
}

TEST(CNokiaPhone, SignalQuality) {
  Phone p({.rssi = 23, .ber = 0});
  // Start values other than the expected 23 and 0, so that the checks pass only if the call writes
  // both.
  int rssi = -5;
  int ber = -5;
  p.phone.GetSignalQuality(rssi, ber);
  EXPECT_EQ(rssi, 23);
  EXPECT_EQ(ber, 0);
  // The modem now answers with a bare OK and no +CSQ line. That counts as an invalid response, not
  // as a signal of zero.
  p.sim.With([](Modem& m) { m.FailCommand("+CSQ", "OK"); });
  try {
    p.phone.GetSignalQuality(rssi, ber);
    FAIL() << "no failure";
  } catch (const CCommsException& e) {
    EXPECT_EQ(e.GetDescription(), "CSQ invalid response (\r\nOK)");
  }
  EXPECT_NE(p.Trace().find("EX: Comms  Exception raised<LF>Function: CATDevice::GetSignalQuality"),
            std::string::npos);
}

TEST(CNokiaPhonePin, RightPinReadiesTheSim) {
  Phone p({.simPin = "1234"});
  // Set to the opposite of the expected result, to show that EnterPin writes it on success too.
  bool deviceError = true;
  p.phone.EnterPin("1234", deviceError);
  EXPECT_FALSE(deviceError);
  EXPECT_FALSE(p.phone.IsPinError());
  p.sim.With([](Modem& m) { EXPECT_TRUE(m.SimReady()); });
}

TEST(CNokiaPhonePin, PinNeededButNoneConfiguredSetsTheFlag) {
  Phone p({.simPin = "1234"});
  bool deviceError = true;
  p.phone.EnterPin("", deviceError);
  EXPECT_FALSE(deviceError);
  EXPECT_TRUE(p.phone.IsPinError());
  // An empty PIN must not go to the SIM, where it could use up an attempt.
  EXPECT_EQ(p.Count("AT+CPIN=\"\""), 0u);
}

TEST(CNokiaPhonePin, RefusedPinIsNotSentAgainUntilItChanges) {
  Phone p({.simPin = "1234"});
  p.phone.ResetConnection("", false, "9876", "");
  EXPECT_TRUE(p.phone.IsPinError());
  p.sim.With([](Modem& m) { EXPECT_EQ(m.PinAttemptsLeft(), 2); });
  // Reconnect, with a driver built again as well: the refused PIN stays unsent.
  p.phone.ResetConnection("", false, "9876", "");
  // A second driver object has no state of its own from the first, so the refused PIN must be
  // remembered outside the object. The first driver disconnects before the second opens the same
  // port.
  CNokiaPhone again(FastTiming());
  p.phone.Disconnect();
  again.InitialiseConnection(p.sim.DevicePath(), kSettings);
  bool deviceError = false;
  again.EnterPin("9876", deviceError);
  EXPECT_TRUE(again.IsPinError());
  EXPECT_EQ(p.Count("AT+CPIN=\"9876\""), 1u);
  p.sim.With([](Modem& m) { EXPECT_EQ(m.PinAttemptsLeft(), 2); });
  Lines errors = p.events.Texts(3);
  // Three calls met the refused PIN, two resets and one EnterPin, but the refusal is recorded
  // once.
  EXPECT_EQ(
      std::count(errors.begin(), errors.end(),
                 "Function: CNokiaPhone::EnterPin\nDescription: The SIM refused the "
                 "configured PIN on port " +
                     p.sim.DevicePath() + "; it is not sent again until the PIN setting changes"),
      1);
  // A changed setting is tried. The flag stays until the SIM shows itself ready.
  again.EnterPin("1234", deviceError);
  p.sim.With([](Modem& m) { EXPECT_TRUE(m.SimReady()); });
  EXPECT_EQ(p.Count("AT+CPIN=\"1234\""), 1u);
  again.EnterPin("1234", deviceError);
  EXPECT_FALSE(again.IsPinError());
}

TEST(CNokiaPhonePin, NoSimEndsThePinHandlingWithoutFailure) {
  Phone p({.simInserted = false});
  bool deviceError = false;
  p.phone.EnterPin("1234", deviceError);
  EXPECT_TRUE(deviceError);
  EXPECT_FALSE(p.phone.IsPinError());
  // The status query is made twice before the driver gives up, and each refusal leaves its own
  // error record. The PIN flag stays clear because a missing SIM says nothing about the PIN.
  EXPECT_EQ(p.Count("AT+CPIN?"), 2u);
  EXPECT_EQ(p.events.Texts(3),
            Lines(2, "Function: CNokiaPhone::SendCPINCommand\nDescription: CPIN retruned ERROR"));
}

// Digit runs of the traced texts (time stamps cut off) and the event-log texts that are
// pieces of the PIN: there must be none longer than one digit, and no line may show it.
void ExpectNoPinIn(const std::string& text, const std::string& pin) {
  EXPECT_EQ(text.find(pin), std::string::npos) << text;
  // Single digits are let through because they turn up by chance in other text. For the PIN 7391 a
  // run such as "39" or "91" fails, while "12" passes.
  std::regex digits("[0-9]{2,}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), digits);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(pin.find(it->str()), std::string::npos) << it->str() << " in " << text;
  }
}

// The trace without its time stamps ("DD/MM/YY HH:MM:SS - ").
std::string TraceTexts(const std::string& trace) {
  std::string body;
  for (size_t start = 0; start < trace.size();) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    // The stamp is 20 characters long: 8 for the date, a space, 8 for the time and " - ". Its
    // digits could match a piece of the PIN by chance, 39 minutes for example. The minimum keeps a
    // line shorter than that from reaching into the next one; it becomes an empty line.
    size_t from = std::min(start + 20, end);
    body += trace.substr(from, end - from) + "\n";
    start = end + 1;
  }
  return body;
}

TEST(CNokiaPhonePin, PinDigitsAppearInNoTraceAndNoEventRecord) {
  const std::string pin = "7391";
  Phone p({.simPin = pin});
  p.phone.ResetConnection("", false, pin, "");
  p.sim.With([](Modem& m) { EXPECT_TRUE(m.SimReady()); });
  std::string trace = TraceTexts(p.Trace());
  // The command goes out in pieces of five characters, so AT+CPIN="7391" and its CR are traced as
  // AT+CP, then IN="7, then 391" with the CR. The last piece has digits but no command name in
  // front, so masking has to carry over from one piece to the next, for the echo as well as for
  // what is sent.
  EXPECT_NE(trace.find("TX: IN=\"*\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("RX: ***\"<CR>\n"), std::string::npos) << trace;
  ExpectNoPinIn(trace, pin);
  for (const auto& record : p.events.Records()) ExpectNoPinIn(record.text, pin);
}

TEST(CNokiaPhonePin, PinDigitsStayOutOfErrorTexts) {
  // Without the echo check the command's echo is part of the response that the time-out
  // error quotes.
  const std::string pin = "7391";
  Phone p({.simPin = pin});
  p.phone.SetCheckEcho(false);
  // An empty reply means the modem stays silent. The "=" limits the fault to entering the PIN, so
  // the AT+CPIN? query before it is still answered.
  p.sim.With([](Modem& m) { m.FailCommand("+CPIN=", ""); });
  bool deviceError = false;
  p.phone.EnterPin(pin, deviceError);
  EXPECT_TRUE(p.phone.IsPinError());
  std::string trace = TraceTexts(p.Trace());
  ExpectNoPinIn(trace, pin);
  Lines errors = p.events.Texts(3);
  ASSERT_EQ(errors.size(), 1u);
  // Which pieces of the echo are quoted depends on when they arrived; their digits are masked.
  EXPECT_EQ(errors[0].rfind("Comms  Exception raised\nFunction: CNokiaPhone::EnterPin [Enter]\n"
                            "Description: Invalid CPIN response (",
                            0),
            0u)
      << errors[0];
  // The end of the quoted echo: the last digit masked, the closing quote and the CR.
  EXPECT_NE(errors[0].find("*\"\r)"), std::string::npos) << errors[0];
  ExpectNoPinIn(errors[0], pin);
}

TEST(CNokiaPhone, AbortEndsAResetWaitingOnASilentDevice) {
  // Waits of ten minutes: only the abort can end this reset soon.
  Phone p({}, FastTiming(600000));
  p.sim.With([](Modem& m) { m.SetSilent(true); });
  auto reset = std::async(std::launch::async, [&] { p.phone.ResetConnection("", false, "", ""); });
  // The request may arrive before the reset has begun or during one of its waits; the reset must
  // end soon in both cases.
  p.phone.AsynchronousAbortRequest(true);
  ASSERT_TRUE(WaitForProgress([&] { return IsReady(reset); }));
  EXPECT_NO_THROW(reset.get());
  // The request is still set after the reset has returned: the reset does not consume it, and a
  // wait of 0 sees it at once.
  EXPECT_TRUE(p.phone.WaitForAbort(0));
}

// A silent device fails its identification and its reset command at every reset: each was
// written ten times in a row, then "Too many repeated errors". A failure that lasts is written
// once, naming the port, and its end once.
TEST(CNokiaPhone, SilentDeviceIsReportedOnceAndItsEndOnce) {
  gsm::serial::GsmTiming silence = FastTiming(100);
  silence.echoWait = silence.identifyWait = 100;
  Phone p({}, silence);
  p.sim.With([](Modem& m) { m.SetSilent(true); });
  // Six resets, which is the number of failed attempts quoted in the closing record below.
  for (int i = 0; i < 6; ++i)
    EXPECT_THROW(p.phone.ResetConnection("", false, "", ""), CCommsException);
  const std::string port = "\nOn: port " + p.sim.DevicePath() +
                           "\nWhile this failure lasts it is not written again; its end is.";
  // A failed identification does not stop the reset, which goes on to its reset commands and fails
  // there. So there are two records, one for each function, and the five later resets add none.
  EXPECT_EQ(p.events.Texts(3),
            (Lines{"Comms  Exception raised\nFunction: IdentifyDevice\nDescription: No echo on "
                   "comms\nHResult: -2147467259" + port,
                   "Comms  Exception raised\nFunction: Sending Reset Commands\nDescription: No "
                   "echo on comms\nHResult: -2147467259" + port}));
  EXPECT_EQ(p.events.Texts(4), Lines{});
  p.sim.With([](Modem& m) { m.SetSilent(false); });
  // Only the identification is repeated, so only its failure is reported as ended; the one of the
  // reset commands has not been tried again.
  EXPECT_EQ(p.phone.IdentifyDevice(), "Nokia");
  const Lines ends = p.events.Texts(6);
  ASSERT_EQ(ends.size(), 1u);
  // Compared as a prefix, because the time the failure lasted follows and differs from run to run.
  EXPECT_EQ(ends[0].rfind("Function: IdentifyDevice\nDescription: port " + p.sim.DevicePath() +
                              ": works again after 6 failed attempt(s) in ",
                          0),
            0u)
      << ends[0];
}

TEST(CNokiaPhone, UnpluggedDeviceFailsTheNextCommand) {
  Phone p;
  p.phone.TestConnection();
  p.sim.Unplug();
  try {
    p.phone.TestConnection();
    FAIL() << "no failure";
  } catch (const CCommsException& e) {
    EXPECT_STREQ(e.what(), "Comms device hung up");
    EXPECT_EQ(e.GetCode(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  }
  // A device that hangs up does not close the connection on the driver's side. It counts as
  // connected until Disconnect is called.
  EXPECT_TRUE(p.phone.IsConnected());
  p.phone.Disconnect();
  EXPECT_FALSE(p.phone.IsConnected());
}

}  // namespace
