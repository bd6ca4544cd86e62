/*
 * Drives the simulated modem as a serial peer would: bytes go in and the exact reply is compared,
 * line ends and echo included. Two tables cover short exchanges on a fresh modem; the tests after
 * them mostly carry one modem through several commands, since PIN state, storages and message
 * references build up. Calls such as storing a message, setting a fault or moving the time stand
 * in for the network, a bad line and the clock. Order matters within a test: a slot or reference
 * number expected late depends on what was stored or sent before.
 */
#include "tools/modemsim/Modem.h"

#include <gtest/gtest.h>

namespace tools::modemsim {
namespace {

// Types a line and answers what the modem sent back.
std::string Type(Modem& m, const std::string& text) {
  // TakeOutput also removes what it returns, so the next call sees only newer output. Tests use
  // this to drop answers they do not check, such as that to ATE0.
  m.Input(text);
  return m.TakeOutput();
}

// `name` becomes part of the test's name, so it must be unique within its table and made of
// letters and digits. `input` needs its own carriage return, as nothing is added when it is typed.
struct DialogueCase {
  const char* name;
  const char* input;
  const char* output;
};
// GoogleTest finds this by its name and argument type, and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
// Echo is on here, so an expected output starts with the typed bytes: `AT\r` comes back first,
// then `\r\nOK\r\n`. A line feed after the carriage return is not echoed, while a backspace is
// echoed and also removes the X from `+CSX`. In the echo-off case the ATE0 line itself is still
// echoed.
const DialogueCase kDialogue[] = {
    {"Attention", "AT\r", "AT\r\r\nOK\r\n"},
    {"LineFeedAfterCrIgnored", "AT\r\n", "AT\r\r\nOK\r\n"},
    {"Identity", "AT+CGMI\r", "AT+CGMI\r\r\nNokia\r\n\r\nOK\r\n"},
    {"SignalQuality", "at+csq\r", "at+csq\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
    {"UnknownCommand", "AT+XYZ\r", "AT+XYZ\r\r\nERROR\r\n"},
    {"ChainedCommands", "AT+CMGF=0;+CMGF?\r", "AT+CMGF=0;+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n"},
    {"EchoOff", "ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    {"NotACommandLine", "hello\r", "hello\r"},
    {"BackspaceEdits", "AT+CSX\bQ\r", "AT+CSX\bQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
    {"StorageQuery", "AT+CPMS?\r",
     "AT+CPMS?\r\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
    {"StorageSelection", "AT+CPMS=\"ME\",,\"ME\"\r",
     "AT+CPMS=\"ME\",,\"ME\"\r\r\n+CPMS: 0,30,0,30,0,30\r\n\r\nOK\r\n"},
    {"UnknownStorage", "AT+CPMS=\"XX\"\r", "AT+CPMS=\"XX\"\r\r\n+CMS ERROR: 302\r\n"},
    {"DeleteEmptySlot", "AT+CMGD=3\r", "AT+CMGD=3\r\r\n+CMS ERROR: 321\r\n"},
    {"EmptyListing", "AT+CMGL=4\r", "AT+CMGL=4\r\r\nOK\r\n"},
    {"SimReady", "AT+CPIN?\r", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
};

class ModemDialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(ModemDialogue, AnswersLikeAModem) {
  // A new modem for each case keeps settings made by one row from reaching the next.
  Modem m;
  EXPECT_EQ(Type(m, GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Commands, ModemDialogue, testing::ValuesIn(kDialogue),
                         [](const auto& i) { return std::string(i.param.name); });

// Start-up commands of modems and AT clients, typed after ATE0.
const DialogueCase kStartup[] = {
    {"FunctionalitySet", "AT+CFUN=1\r", "\r\nOK\r\n"},
    {"FunctionalityWithReset", "AT+CFUN=1,1\r", "\r\nOK\r\n"},
    {"FunctionalityQuery", "AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
    {"FunctionalityRange", "AT+CFUN=?\r", "\r\n+CFUN: (0,1,4),(0,1)\r\n\r\nOK\r\n"},
    {"FunctionalityBadValue", "AT+CFUN=7\r", "\r\n+CME ERROR: 50\r\n"},
    {"CharacterSetQuery", "AT+CSCS?\r", "\r\n+CSCS: \"IRA\"\r\n\r\nOK\r\n"},
    {"CharacterSetRange", "AT+CSCS=?\r", "\r\n+CSCS: (\"GSM\",\"IRA\",\"UCS2\")\r\n\r\nOK\r\n"},
    {"CharacterSetSet", "AT+CSCS=\"ucs2\";+CSCS?\r", "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n"},
    {"CharacterSetUnknown", "AT+CSCS=\"8859-1\"\r", "\r\n+CME ERROR: 50\r\n"},
    {"Imsi", "AT+CIMI\r", "\r\n001010123456789\r\n\r\nOK\r\n"},
    {"RegistrationQuery", "AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
    {"RegistrationWithLocation", "AT+CREG=2;+CREG?\r",
     "\r\n+CREG: 2,1,\"1F40\",\"A1B2\"\r\n\r\nOK\r\n"},
    {"RegistrationRange", "AT+CREG=?\r", "\r\n+CREG: (0-2)\r\n\r\nOK\r\n"},
    {"RegistrationBadValue", "AT+CREG=3\r", "\r\n+CME ERROR: 50\r\n"},
    {"PacketRegistration", "AT+CGREG=1;+CGREG?\r", "\r\n+CGREG: 1,1\r\n\r\nOK\r\n"},
    {"OperatorQuery", "AT+COPS?\r", "\r\n+COPS: 0,0,\"Test Network\"\r\n\r\nOK\r\n"},
    {"OperatorNumericFormat", "AT+COPS=3,2;+COPS?\r", "\r\n+COPS: 0,2,\"00101\"\r\n\r\nOK\r\n"},
    {"OperatorManualRefused", "AT+COPS=1,2,\"00102\"\r", "\r\n+CME ERROR: 3\r\n"},
    {"ClockQuery", "AT+CCLK?\r", "\r\n+CCLK: \"26/12/14,09:00:00+00\"\r\n\r\nOK\r\n"},
    {"ClockSet", "AT+CCLK=\"27/01/02,03:04:05-08\";+CCLK?\r",
     "\r\n+CCLK: \"27/01/02,03:04:05-08\"\r\n\r\nOK\r\n"},
    {"ClockBadMonth", "AT+CCLK=\"27/13/02,03:04:05+00\"\r", "\r\n+CME ERROR: 50\r\n"},
    {"ClockBadShape", "AT+CCLK=\"27/01/02 03:04:05\"\r", "\r\n+CME ERROR: 50\r\n"},
    {"MessageServiceSet", "AT+CSMS=0\r", "\r\n+CSMS: 1,1,1\r\n\r\nOK\r\n"},
    {"MessageServiceQuery", "AT+CSMS=1;+CSMS?\r",
     "\r\n+CSMS: 1,1,1\r\n\r\n+CSMS: 1,1,1,1\r\n\r\nOK\r\n"},
    {"MessageServiceBadValue", "AT+CSMS=2\r", "\r\n+CMS ERROR: 302\r\n"},
    {"TextParametersQuery", "AT+CSMP?\r", "\r\n+CSMP: 17,167,0,0\r\n\r\nOK\r\n"},
    {"TextParametersSetSome", "AT+CSMP=49,,0,8;+CSMP?\r", "\r\n+CSMP: 49,167,0,8\r\n\r\nOK\r\n"},
    {"TextParametersBadValue", "AT+CSMP=17,300\r", "\r\n+CMS ERROR: 305\r\n"},
    {"HeaderDisplayQuery", "AT+CSDH?\r", "\r\n+CSDH: 0\r\n\r\nOK\r\n"},
    {"HeaderDisplaySet", "AT+CSDH=1;+CSDH?\r", "\r\n+CSDH: 1\r\n\r\nOK\r\n"},
    {"Capabilities", "AT+GCAP\r", "\r\n+GCAP: +CGSM\r\n\r\nOK\r\n"},
    {"NumericOk", "ATV0\r", "0\r"},
    {"NumericInformationAndOk", "ATV0;+CSQ\r", "+CSQ: 17,99\r\n0\r"},
    {"NumericError", "ATV0\rAT+XYZ\r", "0\r4\r"},
    {"NumericExtendedError", "ATV0\rAT+CMGD=3\r", "0\r+CMS ERROR: 321\r"},
    {"VerboseAgainAfterReset", "ATV0\rATZ\r", "0\r\r\nOK\r\n"},
};

// A fixture of its own lets the second table run with another preparation than the first.
class ModemStartup : public testing::TestWithParam<DialogueCase> {};

TEST_P(ModemStartup, AnswersLikeAModem) {
  Modem m;
  // Switches echo off and drops the reply, so that the table holds only answers. Cases that send
  // ATZ or ATV0 start from this state as well.
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Commands, ModemStartup, testing::ValuesIn(kStartup),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ModemStartupState, RegistrationFollowsTheSimAndTheRadio) {
  // A configured PIN leaves the SIM locked at the start, which alone is enough to keep the modem
  // unregistered although the radio is on.
  Modem m({.simPin = "1234"});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CREG?\r"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+COPS?\r"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CIMI\r"), "\r\n+CME ERROR: 11\r\n");
  // Nothing but the PIN is sent, yet both registration queries then change from 0 to 1, because
  // the status is worked out when asked.
  Type(m, "AT+CPIN=\"1234\"\r");
  EXPECT_EQ(Type(m, "AT+CREG?;+CGREG?\r"), "\r\n+CREG: 0,1\r\n\r\n+CGREG: 0,1\r\n\r\nOK\r\n");
  // Commands on one line run in order, so the query already sees the radio off. Switching it on
  // again restores registration without a second PIN.
  EXPECT_EQ(Type(m, "AT+CFUN=4;+CREG?\r"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CFUN=1;+CREG?\r"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
  // The configured status 5 is reported as it stands, and it counts as registered, so the location
  // is included.
  Modem roaming({.registration = 5});
  Type(roaming, "ATE0\r");
  EXPECT_EQ(Type(roaming, "AT+CREG=2;+CREG?\r"), "\r\n+CREG: 2,5,\"1F40\",\"A1B2\"\r\n\r\nOK\r\n");
}

TEST(ModemPin, WrongPinsUseUpAttemptsThenThePukUnlocks) {
  // Two attempts are enough to watch the counter go down once and then run out.
  Modem m({.simPin = "1234", .pinAttempts = 2});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  // A locked SIM stops message commands too, with a +CMS code rather than the +CME code of the PIN
  // command.
  EXPECT_EQ(Type(m, "AT+CMGL=4\r"), "\r\n+CMS ERROR: 311\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN=\"1111\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(m.PinAttemptsLeft(), 1);
  EXPECT_EQ(Type(m, "AT+CPIN=\"2222\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
  // The right PIN no longer helps once the attempts are used up. Only the form with two values,
  // the PUK and then a new PIN, unlocks the SIM.
  EXPECT_EQ(Type(m, "AT+CPIN=\"1234\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN=\"12345678\",\"4321\"\r"), "\r\nOK\r\n");
  EXPECT_TRUE(m.SimReady());
  // The SIM is ready now, so even the PIN just set is refused, with 3 instead of the 16 for a
  // wrong one.
  EXPECT_EQ(Type(m, "AT+CPIN=\"4321\"\r"), "\r\n+CME ERROR: 3\r\n");
}

TEST(ModemPin, RightPinReadiesTheSim) {
  Modem m({.simPin = "1234"});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN=\"1234\"\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
}

TEST(ModemPin, NoSimFollowsTheErrorMode) {
  // The same missing SIM is reported in three ways: as a number by default, as words with
  // AT+CMEE=2 and as a bare ERROR with AT+CMEE=0.
  Modem m({.simInserted = false});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(Type(m, "AT+CMEE=2\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CME ERROR: SIM not inserted\r\n");
  EXPECT_EQ(Type(m, "AT+CMEE=0\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\nERROR\r\n");
  // AT+CMEE=0 is still in force, but the message command keeps its numbered +CMS error.
  EXPECT_EQ(Type(m, "AT+CMGS=10\r"), "\r\n+CMS ERROR: 310\r\n");
}

// SMS-SUBMIT to +44770011223, "hello", status report requested; no service-centre number.
const char kSubmitWithReport[] = "0031000B914477001122F30000AA05C8329BFD06";

TEST(ModemSend, PduModeAcceptsThePduAndStoresTheStatusReport) {
  Modem m({.storages = {"SM", "SR"}, .statusReportStorage = "SR"});
  Type(m, "ATE0\r");
  // The length leaves out the service centre part. The PDU has 20 octets, the first being the
  // empty service centre, so 19 are announced.
  EXPECT_EQ(Type(m, "AT+CMGS=19\r"), "\r\n> ");
  // The byte 0x1A (Ctrl+Z) ends the message body; it is not part of the PDU compared below.
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(m.Submissions().size(), 1u);
  EXPECT_EQ(m.Submissions()[0].pduHex, kSubmitWithReport);
  EXPECT_EQ(m.Submissions()[0].reference, 1);
  auto reports = m.Messages("SR");
  ASSERT_EQ(reports.size(), 1u);
  // Numbers and times are written with the digits of each pair swapped: the year 26 appears as 62
  // and the month 12 as 21. The recipient has 11 digits, so F fills the last pair.
  EXPECT_EQ(reports.at(1).pduHex,
            "0791447758100650"  // service centre +447785016005
            "0601"              // SMS-STATUS-REPORT, reference 1
            "0B914477001122F3"  // recipient
            "62214190000000"    // service-centre time 14/12/26 09:00:00
            "62214190000000"    // discharge time
            "00");              // received by the recipient
}

TEST(ModemSend, HeldBackStatusReportsComeOnlyWhenDelivered) {
  // With statusReports off the message is accepted as usual, but the report waits for the explicit
  // call below.
  Modem m({.storages = {"SM", "SR"}, .statusReportStorage = "SR", .statusReports = false});
  Type(m, "ATE0\r");
  Type(m, "AT+CMGS=19\r");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  EXPECT_TRUE(m.Messages("SR").empty());
  // The arguments are the storage, the reference from the +CMGS answer and the status to report.
  // The result is the slot used.
  EXPECT_EQ(m.DeliverStatusReport("SR", 1, 0x46), 1);
  ASSERT_EQ(m.Messages("SR").size(), 1u);
  // The status is the last octet of the report, so the last two hex digits must be the 0x46 passed
  // in.
  EXPECT_EQ(m.Messages("SR").at(1).pduHex.substr(m.Messages("SR").at(1).pduHex.size() - 2), "46");
}

TEST(ModemSend, PduOfTheWrongLengthIsRefused) {
  Modem m;
  Type(m, "ATE0\r");
  // One less than the real 19. The prompt still comes, since the length can be compared only when
  // the body is complete.
  EXPECT_EQ(Type(m, "AT+CMGS=18\r"), "\r\n> ");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMS ERROR: 304\r\n");
  EXPECT_TRUE(m.Submissions().empty());
}

TEST(ModemSend, TextModeTakesNumberAndTextAndEscCancels) {
  Modem m;
  Type(m, "ATE0\r");
  Type(m, "AT+CMGF=1\r");
  EXPECT_EQ(Type(m, "AT+CMGS=\"+12345678\"\r"), "\r\n> ");
  // ESC (0x1B) leaves the prompt with OK. The next message still gets reference 1, so the
  // abandoned one used up none.
  EXPECT_EQ(Type(m, "abandoned\x1B"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGS=\"+12345678\"\r"), "\r\n> ");
  EXPECT_EQ(Type(m, "Hello\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(m.Submissions().size(), 1u);
  EXPECT_EQ(m.Submissions()[0].number, "+12345678");
  EXPECT_EQ(m.Submissions()[0].text, "Hello");
}

TEST(ModemSend, PromptTakesCommandsAsTextUntilEsc) {
  Modem m;
  // The announced length never matters here, because the body is cancelled before it is checked.
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CMGS=18\r"), "\r\n> ");
  // A server that restarts at the prompt: its commands are message text, answered by nothing.
  EXPECT_EQ(Type(m, "ATE1\rAT+CGMI\rAT\r"), "");
  EXPECT_TRUE(m.AtPrompt());
  EXPECT_EQ(Type(m, "\x1B"), "\r\nOK\r\n");
  EXPECT_FALSE(m.AtPrompt());
  // In command mode an ESC has nothing to cancel and leaves the next line whole.
  EXPECT_EQ(Type(m,
                 "\x1B"
                 "AT\r"),
            "\r\nOK\r\n");
  // The ESC is not recorded as part of the line. The literal above is in two pieces because the A
  // of AT would otherwise be read as one more hex digit of \x1B.
  EXPECT_EQ(m.CommandLines().back(), "AT");
  EXPECT_TRUE(m.Submissions().empty());
}

// SMS-DELIVER from +44770011223, "hello".
const char kDeliver[] = "0791447758100650040B914477001122F300006221419000000005C8329BFD06";

TEST(ModemReceive, ListsReadsAndDeletesStoredMessages) {
  Modem m;
  // The last argument is the status: 0 for unread, 1 for read. Slots are numbered from 1 in the
  // order of storing.
  ASSERT_EQ(m.StoreMessage("SM", kDeliver, 0), 1);
  ASSERT_EQ(m.StoreMessage("SM", kDeliver, 1), 2);
  Type(m, "ATE0\r");
  // Status 0 picks only the first message. The 24 is its length without the 8 octets of the
  // service centre, out of 32 in all.
  EXPECT_EQ(Type(m, "AT+CMGL=0\r"),
            std::string("\r\n+CMGL: 1,0,,24\r\n") + kDeliver + "\r\n\r\nOK\r\n");
  // Listing marked message 1 as read, so its status is now 1. The value 4 selects messages of any
  // status.
  EXPECT_EQ(Type(m, "AT+CMGL=4\r"), std::string("\r\n+CMGL: 1,1,,24\r\n") + kDeliver +
                                        "\r\n+CMGL: 2,1,,24\r\n" + kDeliver + "\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGR=2\r"),
            std::string("\r\n+CMGR: 1,,24\r\n") + kDeliver + "\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGD=1\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.Messages("SM").size(), 1u);
  // The slot is empty after the first delete, and message 2 has not moved into it.
  EXPECT_EQ(Type(m, "AT+CMGD=1\r"), "\r\n+CMS ERROR: 321\r\n");
}

TEST(ModemReceive, NewMessageIsAnnouncedWhenAsked) {
  Modem m;
  // The second value, 1, asks for +CMTI announcements. Type also takes the reply away, so the
  // output checked below holds the announcement alone.
  Type(m, "AT+CNMI=2,1,0,0,0\r");
  EXPECT_EQ(m.StoreMessage("SM", kDeliver), 1);
  EXPECT_EQ(m.TakeOutput(), "\r\n+CMTI: \"SM\",1\r\n");
  // Slots start at 1, which leaves 0 free to mean that the storage does not exist.
  EXPECT_EQ(m.StoreMessage("XX", kDeliver), 0);
}

TEST(ModemFaults, EchoFaults) {
  Modem m;
  m.SetEchoFault(EchoFault::NoEcho);
  EXPECT_EQ(Type(m, "AT\r"), "\r\nOK\r\n");
  m.SetEchoFault(EchoFault::WrongEcho);
  // The wrong echo moves each letter on by one, so AT+CSQ shows as BU+DTR, with the plus sign
  // unchanged. The command run is still the one typed, as its answer shows.
  EXPECT_EQ(Type(m, "AT+CSQ\r"), "BU+DTR\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
}

TEST(ModemFaults, FailCommandAnswersTheGivenReplyForItsCount) {
  Modem m;
  Type(m, "ATE0\r");
  // The text is matched as a prefix, so it also covers the longer command typed below. The count
  // of 1 makes the second try succeed.
  m.FailCommand("+CPMS=\"ME\"", "+CMS ERROR: 302", 1);
  m.FailCommand("+CSQ", "");
  EXPECT_EQ(Type(m, "AT+CPMS=\"ME\",\"ME\",\"ME\"\r"), "\r\n+CMS ERROR: 302\r\n");
  EXPECT_EQ(Type(m, "AT+CPMS=\"ME\",\"ME\",\"ME\"\r"), "\r\n+CPMS: 0,30,0,30,0,30\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CSQ\r"), "");
}

TEST(ModemFaults, SilenceGarbageAndUnsolicitedCodes) {
  Modem m;
  m.SetSilent(true);
  EXPECT_EQ(Type(m, "AT\r"), "");
  m.SetSilent(false);
  // The length is given because the garbage contains a null byte, at which a plain literal would
  // end.
  m.SetGarbage(std::string("\xFF\x00#", 3));
  // The garbage falls between echo and answer. The 12 counts 3 bytes of echo, 3 of garbage and 6
  // of "\r\nOK\r\n".
  EXPECT_EQ(Type(m, "AT\r"), std::string("AT\r\xFF\x00#\r\nOK\r\n", 12));
  m.ClearFaults();
  m.Unsolicited("RING");
  EXPECT_EQ(m.TakeOutput(), "\r\nRING\r\n");
}

TEST(ModemTranscript, SpellsBothDirections) {
  Modem m;
  Type(m, "AT\r");
  // Echo and answer form one sent entry: the first <CR> after AT is the echoed one, the next
  // belongs to the answer.
  EXPECT_EQ(m.Transcript(), "<< AT<CR>\n>> AT<CR><CR><LF>OK<CR><LF>\n");
}

TEST(ModemSend, MessageDelayHoldsTheBodysAnswerAndWhatFollowsIt) {
  Modem m({.messageDelayMs = 2000, .transcriptTimes = true});
  // Times are in milliseconds. The body arrives at 1000 with a delay of 2000, so its answer falls
  // due at 3000.
  m.SetTime(1000);
  EXPECT_EQ(Type(m, "AT+CMGS=19\r"), "AT+CMGS=19\r\r\n> ");  // commands answer at once
  EXPECT_FALSE(m.NextOutputDue());
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"),
            std::string(kSubmitWithReport) + "\x1A");  // the echo is not held
  ASSERT_EQ(m.NextOutputDue(), std::optional<uint64_t>(3000));
  // An unsolicited code must not overtake the held answer: at 2999 neither is out, and at 3000
  // both come in order.
  m.Unsolicited("RING");
  m.SetTime(2999);
  EXPECT_EQ(m.TakeOutput(), "");
  m.SetTime(3000);
  EXPECT_EQ(m.TakeOutput(), "\r\n+CMGS: 1\r\n\r\nOK\r\n\r\nRING\r\n");
  EXPECT_FALSE(m.NextOutputDue());
  // The answer is recorded at the time it leaves, not when the body came in. The transcript shows
  // seconds, so 3000 appears as 3.000.
  EXPECT_NE(m.Transcript().find("[1.000] >> " + std::string(kSubmitWithReport) +
                                "<SUB>\n[3.000] >> <CR><LF>+CMGS: 1"),
            std::string::npos)
      << m.Transcript();
}

TEST(ModemStorage, WrittenMessageIsSentFromStorageToItsOwnOrANewNumber) {
  Modem m({.storages = {"SM", "SR"}, .statusReportStorage = "SR"});
  Type(m, "ATE0\r");
  // Sets a time with a negative zone before any message is sent, so that the reports further down
  // carry it.
  Type(m, "AT+CCLK=\"27/01/02,03:04:05-08\"\r");
  EXPECT_EQ(Type(m, "AT+CMGW=19\r"), "\r\n> ");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMGW: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(m.Messages("SM").at(1).status, 2);  // STO UNSENT
  EXPECT_TRUE(m.Submissions().empty());

  EXPECT_EQ(Type(m, "AT+CMSS=1\r"), "\r\n+CMSS: 1\r\n\r\nOK\r\n");
  // The number given here replaces the stored one for this sending only. The reference goes up to
  // 2, although it is the same stored message.
  EXPECT_EQ(Type(m, "AT+CMSS=1,\"+4412345\"\r"), "\r\n+CMSS: 2\r\n\r\nOK\r\n");
  ASSERT_EQ(m.Submissions().size(), 2u);
  EXPECT_EQ(m.Submissions()[0].pduHex, kSubmitWithReport);
  // Only the destination differs from the stored PDU: 7 digits instead of 11, with 4412345 written
  // as 442143F5. The rest is taken over unchanged.
  EXPECT_EQ(m.Submissions()[1].pduHex, "0031000791442143F50000AA05C8329BFD06");
  EXPECT_EQ(m.Messages("SM").at(1).status, 3);  // STO SENT
  // Both asked for a status report; its time carries the clock's zone (-08: tens digit 8).
  EXPECT_EQ(m.Messages("SR").at(1).pduHex.substr(36, 14), "72102030405088");
  // Skips the 16 hex digits of the service centre. What follows is the report type 06, reference
  // 02 and the new number, not the stored one.
  EXPECT_EQ(m.Messages("SR").at(2).pduHex.substr(16, 16), "06020791442143F5");

  EXPECT_EQ(Type(m, "AT+CMSS=9\r"), "\r\n+CMS ERROR: 321\r\n");
  // Writing to storage checks the announced length just as sending does, and a refused body takes
  // no slot.
  EXPECT_EQ(Type(m, "AT+CMGW=18\r"), "\r\n> ");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMS ERROR: 304\r\n");
  // Lands in slot 2, the next free one, which is why AT+CMSS=2 below finds it.
  m.StoreMessage("SM", "0791447758100650040B914477001122F300006221419000000005C8329BFD06");
  EXPECT_EQ(Type(m, "AT+CMSS=2\r"), "\r\n+CMS ERROR: 302\r\n");  // a received message
  Type(m, "AT+CMGF=1\r");
  // In text mode the write is refused at once, without a prompt, so no body has to follow.
  EXPECT_EQ(Type(m, "AT+CMGW=\"+4412345\"\r"), "\r\n+CMS ERROR: 303\r\n");
}

}  // namespace
}  // namespace tools::modemsim
