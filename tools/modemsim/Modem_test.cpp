#include "tools/modemsim/Modem.h"

#include <gtest/gtest.h>

namespace tools::modemsim {
namespace {

// Types a line and answers what the modem sent back.
std::string Type(Modem& m, const std::string& text) {
  m.Input(text);
  return m.TakeOutput();
}

struct DialogueCase {
  const char* name;
  const char* input;
  const char* output;
};
void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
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
    {"StorageQuery", "AT+CPMS?\r", "AT+CPMS?\r\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
    {"StorageSelection", "AT+CPMS=\"ME\",,\"ME\"\r",
     "AT+CPMS=\"ME\",,\"ME\"\r\r\n+CPMS: 0,30,0,30,0,30\r\n\r\nOK\r\n"},
    {"UnknownStorage", "AT+CPMS=\"XX\"\r", "AT+CPMS=\"XX\"\r\r\n+CMS ERROR: 302\r\n"},
    {"DeleteEmptySlot", "AT+CMGD=3\r", "AT+CMGD=3\r\r\n+CMS ERROR: 321\r\n"},
    {"EmptyListing", "AT+CMGL=4\r", "AT+CMGL=4\r\r\nOK\r\n"},
    {"SimReady", "AT+CPIN?\r", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
};

class ModemDialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(ModemDialogue, AnswersLikeAModem) {
  Modem m;
  EXPECT_EQ(Type(m, GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Commands, ModemDialogue, testing::ValuesIn(kDialogue),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ModemPin, WrongPinsUseUpAttemptsThenThePukUnlocks) {
  Modem m({.simPin = "1234", .pinAttempts = 2});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGL=4\r"), "\r\n+CMS ERROR: 311\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN=\"1111\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(m.PinAttemptsLeft(), 1);
  EXPECT_EQ(Type(m, "AT+CPIN=\"2222\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN=\"1234\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN=\"12345678\",\"4321\"\r"), "\r\nOK\r\n");
  EXPECT_TRUE(m.SimReady());
  EXPECT_EQ(Type(m, "AT+CPIN=\"4321\"\r"), "\r\n+CME ERROR: 3\r\n");
}

TEST(ModemPin, RightPinReadiesTheSim) {
  Modem m({.simPin = "1234"});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN=\"1234\"\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
}

TEST(ModemPin, NoSimFollowsTheErrorMode) {
  Modem m({.simInserted = false});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(Type(m, "AT+CMEE=2\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\n+CME ERROR: SIM not inserted\r\n");
  EXPECT_EQ(Type(m, "AT+CMEE=0\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CPIN?\r"), "\r\nERROR\r\n");
  EXPECT_EQ(Type(m, "AT+CMGS=10\r"), "\r\n+CMS ERROR: 310\r\n");
}

// SMS-SUBMIT to +44770011223, "hello", status report requested; no service-centre number.
const char kSubmitWithReport[] = "0031000B914477001122F30000AA05C8329BFD06";

TEST(ModemSend, PduModeAcceptsThePduAndStoresTheStatusReport) {
  Modem m({.storages = {"SM", "SR"}, .statusReportStorage = "SR"});
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CMGS=19\r"), "\r\n> ");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(m.Submissions().size(), 1u);
  EXPECT_EQ(m.Submissions()[0].pduHex, kSubmitWithReport);
  EXPECT_EQ(m.Submissions()[0].reference, 1);
  auto reports = m.Messages("SR");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.at(1).pduHex,
            "0791447758100650"    // service centre +447785016005
            "0601"                // SMS-STATUS-REPORT, reference 1
            "0B914477001122F3"    // recipient
            "62214190000000"      // service-centre time 14/12/26 09:00:00
            "62214190000000"      // discharge time
            "00");                // received by the recipient
}

TEST(ModemSend, PduOfTheWrongLengthIsRefused) {
  Modem m;
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CMGS=18\r"), "\r\n> ");
  EXPECT_EQ(Type(m, std::string(kSubmitWithReport) + "\x1A"), "\r\n+CMS ERROR: 304\r\n");
  EXPECT_TRUE(m.Submissions().empty());
}

TEST(ModemSend, TextModeTakesNumberAndTextAndEscCancels) {
  Modem m;
  Type(m, "ATE0\r");
  Type(m, "AT+CMGF=1\r");
  EXPECT_EQ(Type(m, "AT+CMGS=\"+12345678\"\r"), "\r\n> ");
  EXPECT_EQ(Type(m, "abandoned\x1B"), "\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGS=\"+12345678\"\r"), "\r\n> ");
  EXPECT_EQ(Type(m, "Hello\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(m.Submissions().size(), 1u);
  EXPECT_EQ(m.Submissions()[0].number, "+12345678");
  EXPECT_EQ(m.Submissions()[0].text, "Hello");
}

TEST(ModemSend, PromptTakesCommandsAsTextUntilEsc) {
  Modem m;
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CMGS=18\r"), "\r\n> ");
  // A server that restarts at the prompt: its commands are message text, answered by nothing.
  EXPECT_EQ(Type(m, "ATE1\rAT+CGMI\rAT\r"), "");
  EXPECT_TRUE(m.AtPrompt());
  EXPECT_EQ(Type(m, "\x1B"), "\r\nOK\r\n");
  EXPECT_FALSE(m.AtPrompt());
  // In command mode an ESC has nothing to cancel and leaves the next line whole.
  EXPECT_EQ(Type(m, "\x1B" "AT\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.CommandLines().back(), "AT");
  EXPECT_TRUE(m.Submissions().empty());
}

// SMS-DELIVER from +44770011223, "hello".
const char kDeliver[] = "0791447758100650040B914477001122F300006221419000000005C8329BFD06";

TEST(ModemReceive, ListsReadsAndDeletesStoredMessages) {
  Modem m;
  ASSERT_EQ(m.StoreMessage("SM", kDeliver, 0), 1);
  ASSERT_EQ(m.StoreMessage("SM", kDeliver, 1), 2);
  Type(m, "ATE0\r");
  EXPECT_EQ(Type(m, "AT+CMGL=0\r"),
            std::string("\r\n+CMGL: 1,0,,24\r\n") + kDeliver + "\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGL=4\r"), std::string("\r\n+CMGL: 1,1,,24\r\n") + kDeliver +
                                        "\r\n+CMGL: 2,1,,24\r\n" + kDeliver + "\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGR=2\r"), std::string("\r\n+CMGR: 1,,24\r\n") + kDeliver +
                                        "\r\n\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT+CMGD=1\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.Messages("SM").size(), 1u);
  EXPECT_EQ(Type(m, "AT+CMGD=1\r"), "\r\n+CMS ERROR: 321\r\n");
}

TEST(ModemReceive, NewMessageIsAnnouncedWhenAsked) {
  Modem m;
  Type(m, "AT+CNMI=2,1,0,0,0\r");
  EXPECT_EQ(m.StoreMessage("SM", kDeliver), 1);
  EXPECT_EQ(m.TakeOutput(), "\r\n+CMTI: \"SM\",1\r\n");
  EXPECT_EQ(m.StoreMessage("XX", kDeliver), 0);
}

TEST(ModemFaults, EchoFaults) {
  Modem m;
  m.SetEchoFault(EchoFault::NoEcho);
  EXPECT_EQ(Type(m, "AT\r"), "\r\nOK\r\n");
  m.SetEchoFault(EchoFault::WrongEcho);
  EXPECT_EQ(Type(m, "AT+CSQ\r"), "BU+DTR\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
}

TEST(ModemFaults, FailCommandAnswersTheGivenReplyForItsCount) {
  Modem m;
  Type(m, "ATE0\r");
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
  m.SetGarbage(std::string("\xFF\x00#", 3));
  EXPECT_EQ(Type(m, "AT\r"), std::string("AT\r\xFF\x00#\r\nOK\r\n", 12));
  m.ClearFaults();
  m.Unsolicited("RING");
  EXPECT_EQ(m.TakeOutput(), "\r\nRING\r\n");
}

TEST(ModemTranscript, SpellsBothDirections) {
  Modem m;
  Type(m, "AT\r");
  EXPECT_EQ(m.Transcript(), "<< AT<CR>\n>> AT<CR><CR><LF>OK<CR><LF>\n");
}

}  // namespace
}  // namespace tools::modemsim
