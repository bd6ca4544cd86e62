// Sending and receiving of the GSM driver against the simulated modem on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "engine/CSMSMessages.h"
#include "foundation/errors/CGeneralException.h"
#include "gsm/device/CNokiaPhone.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace {

using gsm::testing::EventLogCapture;
using gsm::testing::FastTiming;
using gsm::testing::ReadSubmit;
using gsm::testing::Submit;
using tools::modemsim::Modem;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using tools::testing::IsReady;
using tools::testing::WaitForProgress;

const char kSettings[] = "baud=19200 parity=N data=8 stop=1";

class PhoneSms : public testing::Test {
 protected:
  // The waits end early wherever the simulated modem answers; 500 ms for an echo was too short
  // for its thread beside busy loops ("No echo on comms").
  explicit PhoneSms(ModemConfig config = {}) : sim(std::move(config)), phone(FastTiming(5000)) {
    phone.InitialiseConnection(sim.DevicePath(), kSettings);
  }
  std::vector<Submit> Submits() {
    std::vector<Submit> all;
    for (const auto& s : sim.Submissions()) all.push_back(ReadSubmit(s.pduHex));
    return all;
  }
  EventLogCapture events;
  PtyModem sim;
  CNokiaPhone phone;
};

TEST_F(PhoneSms, ShortTextGoesAsOnePduAndAnswersTheReference) {
  EXPECT_EQ(phone.SendMessage("12345", 145, false, "hi", 3, false), 1);
  ASSERT_EQ(sim.Submissions().size(), 1u);
  EXPECT_EQ(sim.Submissions()[0].pduHex, "00110005912143F50000AA02E834");
  const auto lines = sim.CommandLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AT+CMGS=13"), lines.end());
}

TEST_F(PhoneSms, LongTextIsOneJobOfConcatenatedPartsAnsweringTheLastReference) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += char('a' + i % 26);
  const int reference = phone.SendMessage("447954807150", 145, false, text, 3, true);
  const auto submits = Submits();
  ASSERT_EQ(submits.size(), 3u);
  EXPECT_EQ(reference, sim.Submissions()[2].reference);
  std::string joined;
  const std::string ref = submits[0].header.substr(6, 2);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(submits[i].firstOctet, 0x71);  // submit, status report, header
    EXPECT_EQ(submits[i].number, "447954807150");
    EXPECT_EQ(submits[i].header, "050003" + ref + "030" + std::to_string(i + 1));
    joined += submits[i].text;
  }
  EXPECT_EQ(submits[0].text.size(), 153u);
  EXPECT_EQ(joined, text);
}

TEST_F(PhoneSms, SuccessiveLongMessagesTakeSuccessiveReferences) {
  const std::string text(161, 'x');
  (void)phone.SendMessage("12345", 145, false, text, 2, false);
  (void)phone.SendMessage("12345", 145, false, text, 2, false);
  const auto submits = Submits();
  ASSERT_EQ(submits.size(), 4u);
  const int first = std::stoi(submits[0].header.substr(6, 2), nullptr, 16);
  const int second = std::stoi(submits[2].header.substr(6, 2), nullptr, 16);
  EXPECT_EQ(second, (first + 1) % 256);
}

TEST_F(PhoneSms, UnicodeOutsideTheBasicPlaneIsSplitBetweenPairs) {
  std::string hex;
  for (int i = 0; i < 66; ++i) hex += "0041";
  hex += "D83DDE00";  // U+1F600 across the 67-unit boundary
  for (int i = 0; i < 10; ++i) hex += "0042";
  (void)phone.SendMessage("12345", 145, true, hex, 3, false);
  const auto submits = Submits();
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_EQ(submits[0].dataCodingScheme, 0x08);
  EXPECT_EQ(submits[0].text + submits[1].text, hex);
  EXPECT_EQ(submits[0].text.size(), 264u);  // 66 units: the pair goes whole into part 2
  EXPECT_EQ(submits[1].text.substr(0, 8), "D83DDE00");
}

TEST_F(PhoneSms, DataMessageKeepsCodingSchemeAndHeader) {
  (void)phone.SendMessagePdu("12345", 129, 0xF5, "DEADBEEF", "0504158A0000", false);
  const auto submits = Submits();
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].firstOctet, 0x51);
  EXPECT_EQ(submits[0].typeOfAddress, 129);
  EXPECT_EQ(submits[0].dataCodingScheme, 0xF5);
  EXPECT_EQ(submits[0].header, "0504158A0000");
  EXPECT_EQ(submits[0].text, "DEADBEEF");
}

TEST_F(PhoneSms, TextModeSendsPlainTextWithTheNumberAfterAPlus) {
  phone.m_SendSMSMode = 2;
  EXPECT_EQ(phone.SendMessage("12345678", 145, false, "hello", 3, false), 1);
  ASSERT_EQ(sim.Submissions().size(), 1u);
  EXPECT_EQ(sim.Submissions()[0].number, "+12345678");
  EXPECT_EQ(sim.Submissions()[0].text, "hello");
  int format = -1;
  sim.With([&](Modem& m) { format = m.MessageFormat(); });
  EXPECT_EQ(format, 0);  // back in PDU mode
}

TEST_F(PhoneSms, TextModeSendsEscapesAndUnicodeInPduMode) {
  phone.m_SendSMSMode = 2;
  // The euro is ESC 65; the Greek Xi is 0x1A (Ctrl-Z): either would end or cancel the text.
  (void)phone.SendMessage("12345", 145, false, TextToGSMAlphabet("5 \u20AC \u039E"), 3, false);
  (void)phone.SendMessage("12345", 145, true, "041F0440", 3, false);
  const auto submissions = sim.Submissions();
  ASSERT_EQ(submissions.size(), 2u);
  EXPECT_EQ(ReadSubmit(submissions[0].pduHex).text, "5 \x1B\x65 \x1A");
  EXPECT_EQ(ReadSubmit(submissions[1].pduHex).text, "041F0440");
  EXPECT_TRUE(submissions[0].text.empty());
}

TEST_F(PhoneSms, RefusesWhatWouldSendNothingOrBreakTheCommand) {
  EXPECT_THROW((void)phone.SendMessage("12345", 145, false, std::string(161, 'a'), 0, false),
               CGeneralException);
  phone.m_SendSMSMode = 2;
  EXPECT_THROW((void)phone.SendMessage("123\";+CMGD=1", 145, false, "hi", 3, false),
               CProtocolException);
  phone.m_SendSMSMode = 7;
  try {
    (void)phone.SendMessage("12345", 145, false, "hi", 3, false);
    FAIL();
  } catch (const CGeneralException& e) {
    EXPECT_EQ(e.GetDescription(), "CNokiaPhone::SendMessage - m_SendSMSMode invalid");
  }
  EXPECT_TRUE(sim.Submissions().empty());
  for (const auto& line : sim.CommandLines())
    EXPECT_EQ(line.rfind("AT+CMGS", 0), std::string::npos) << line;
}

TEST_F(PhoneSms, ErrorInsteadOfThePromptFailsTheSendAsComms) {
  sim.With([](Modem& m) { m.FailCommand("+CMGS", "+CMS ERROR: 500"); });
  try {
    (void)phone.SendMessage("12345", 145, false, "hi", 3, false);
    FAIL();
  } catch (const CCommsException& e) {
    EXPECT_EQ(e.GetDescription().rfind("Invalid AT+CMGS response (", 0), 0u);
    EXPECT_NE(e.GetDescription().find("+CMS ERROR: 500"), std::string::npos);
  }
}

TEST(CNokiaPhoneSend, StopRequestEndsTheWaitOfASilentSend) {
  // A device that never answers AT+CMGS: waits of ten minutes, that only the abort can end.
  EventLogCapture events;
  PtyModem sim;
  CNokiaPhone phone(FastTiming(600000));
  phone.InitialiseConnection(sim.DevicePath(), kSettings);
  sim.With([](Modem& m) { m.FailCommand("+CMGS", ""); });
  auto send = std::async(std::launch::async,
                         [&] { return phone.SendMessage("12345", 145, false, "hi", 3, false); });
  phone.AsynchronousAbortRequest(true);
  ASSERT_TRUE(WaitForProgress([&] { return IsReady(send); }));
  EXPECT_THROW(send.get(), CCommsException);
  EXPECT_TRUE(sim.Submissions().empty());
}

bool AtPrompt(PtyModem& sim) {
  bool atPrompt = false;
  sim.With([&](Modem& m) { atPrompt = m.AtPrompt(); });
  return atPrompt;
}

TEST_F(PhoneSms, StopBeforeTheBodyCancelsThePrompt) {
  phone.AsynchronousAbortRequest(true);
  try {
    (void)phone.SendMessage("12345", 145, false, "hi", 3, false);
    FAIL();
  } catch (const CSendOutcomeUnknownException& e) {
    FAIL() << e.GetDescription();
  } catch (const CCommsException&) {
  }
  EXPECT_TRUE(sim.Submissions().empty());
  EXPECT_FALSE(AtPrompt(sim));
}

TEST(CNokiaPhoneSend, StopAfterTheBodyStillTakesTheAnswerAndSendsTheOtherParts) {
  EventLogCapture events;
  PtyModem sim;
  CNokiaPhone phone(FastTiming(10000));
  phone.InitialiseConnection(sim.DevicePath(), kSettings);
  // The first part's answer is held back until the stop request has been made.
  sim.With([](Modem& m) { m.FailCommand(">", "", 1); });
  auto send = std::async(std::launch::async, [&] {
    return phone.SendMessage("12345", 145, false, std::string(320, 'x'), 3, false);
  });
  ASSERT_TRUE(WaitForProgress([&] { return sim.Transcript().find("<SUB>") != std::string::npos; }));
  phone.AsynchronousAbortRequest(true);
  // Long enough for an aborted wait to have ended on a loaded machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim.With([](Modem& m) {
    m.Unsolicited("+CMGS: 77");
    m.Unsolicited("OK");
  });
  ASSERT_TRUE(WaitForProgress([&] { return IsReady(send); }));
  EXPECT_EQ(send.get(), 2);  // the last part's reference: parts 2 and 3 went out as well
  EXPECT_EQ(sim.Submissions().size(), 2u);
  EXPECT_FALSE(AtPrompt(sim));
}

TEST_F(PhoneSms, UnansweredBodyLeavesTheOutcomeUnknown) {
  sim.With([](Modem& m) { m.FailCommand(">", ""); });
  EXPECT_THROW((void)phone.SendMessage("12345", 145, false, "hi", 3, false),
               CSendOutcomeUnknownException);
}

// A device that answers the body with garbage and no result: the wait took the whole send
// time (120 s) per message, and so did hex digits other than the body's echo and "+" lines
// that are no code a device sends. Garbage reads as a failure at once; the message may be out.
TEST(CNokiaPhoneSend, GarbageAnswerToTheBodyEndsTheWaitAtOnce) {
  EventLogCapture events;
  PtyModem sim;
  gsm::serial::GsmTiming timing = FastTiming(2000);
  timing.sendResultWait = 120000;
  CNokiaPhone phone(timing);
  phone.InitialiseConnection(sim.DevicePath(), kSettings);
  // "00" and "4" are runs of the body, but no echo of it: the body's last piece ("834" and
  // Ctrl-Z) went out after the last drop, so its echo comes whole and at the end.
  const std::string replies[] = {"#x!q%&*", std::string("\xFF\xFE\x80"),      "0123ABCD",
                                 "+XYZ: 1", "+CMTI: \"SM\",3\r\n\r\n+XYZ: 1", "00",
                                 "4"};
  const auto bodiesSent = [&] {
    size_t count = 0;
    sim.With([&](Modem& m) {
      for (const std::string& line : m.CommandLines()) count += line.starts_with("AT+CMGS=");
    });
    return count;
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    sim.With([&](Modem& m) {
      m.ClearFaults();
      m.FailCommand(">", reply);
    });
    const size_t before = bodiesSent();
    auto send = std::async(std::launch::async, [&] {
      return phone.SendMessage("12345", 145, false, "hi", 3, false);
    });
    // Far below the 120 s of the send's wait.
    ASSERT_TRUE(WaitForProgress([&] { return IsReady(send); }));
    EXPECT_THROW(send.get(), CSendOutcomeUnknownException);
    EXPECT_EQ(bodiesSent(), before + 1);
  }
  // A proper answer after the garbage cases.
  sim.With([](Modem& m) { m.ClearFaults(); });
  EXPECT_GE(phone.SendMessage("12345", 145, false, "hi", 3, false), 0);
}

// Unsolicited codes the device sends while it answers a body (a status report's PDU line
// included) and the body's own echo are no garbage: the send takes the answer after them.
TEST(CNokiaPhoneSend, UnsolicitedCodesAndTheBodysEchoBeforeTheAnswerAreTaken) {
  EventLogCapture events;
  PtyModem sim;
  CNokiaPhone phone(FastTiming(2000));
  phone.InitialiseConnection(sim.DevicePath(), kSettings);
  const char* const codes[] = {
      "+CMTI: \"SM\",3", "+CDSI: \"SR\",1", "RING",
      "+CDS: 25\r\n0791447758100650062A0B914497450817F5213031415263802130314162008000",
      "+CMT: ,23\r\n0791447758100650040B914497450817F50000213031415263800AE8329BFD4697D9EC37"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    sim.With([&](Modem& m) {
      m.ClearFaults();
      m.FailCommand(">", std::string(code) + "\r\n\r\n+CMGS: 42\r\n\r\nOK", 1);
    });
    EXPECT_EQ(phone.SendMessage("12345", 145, false, "hi", 3, false), 42);
  }
  // A first send to a device without echo stops the echo check for good; the device then
  // echoes again, and the tail of that echo comes before its answer.
  phone.SetCheckEcho(false);
  sim.With([](Modem& m) {
    m.ClearFaults();
    m.SetEchoFault(tools::modemsim::EchoFault::NoEcho);
  });
  EXPECT_THROW((void)phone.SendMessage("12345", 145, false, "hi", 3, false), CCommsException);
  sim.With([](Modem& m) { m.ClearFaults(); });
  EXPECT_GE(phone.SendMessage("12345", 145, false, "hi", 3, false), 0);
  // How the body is cut into writes depends on the load; the echo of its end precedes the answer.
  EXPECT_NE(sim.Transcript().find("<SUB><CR><LF>+CMGS:"), std::string::npos) << sim.Transcript();
}

TEST_F(PhoneSms, BodyCutShortByAMissingEchoIsWithdrawnAndMayBeSentAgain) {
  // Without Ctrl-Z the device sends nothing; ESC takes it back to its commands.
  phone.SetCheckEcho(false);
  sim.With([](Modem& m) { m.SetEchoFault(tools::modemsim::EchoFault::NoEcho); });
  try {
    (void)phone.SendMessage("12345", 145, false, "hi", 3, false);
    FAIL();
  } catch (const CSendOutcomeUnknownException& e) {
    FAIL() << e.GetDescription();
  } catch (const CCommsException&) {
  }
  EXPECT_FALSE(AtPrompt(sim));
  EXPECT_TRUE(sim.Submissions().empty());
}

TEST_F(PhoneSms, TextSentStaysSentWhenPduModeIsRefusedAfterIt) {
  phone.m_SendSMSMode = 2;
  sim.With([](Modem& m) { m.FailCommand("+CMGF=0", "ERROR", 1); });
  EXPECT_EQ(phone.SendMessage("12345678", 145, false, "hello", 3, false), 1);
  EXPECT_EQ(events.Texts(4).size(), 1u);
  // The next PDU send selects PDU mode first rather than send its hex as text.
  phone.m_SendSMSMode = 1;
  EXPECT_EQ(phone.SendMessage("12345", 145, false, "hi", 3, false), 2);
  const auto submissions = sim.Submissions();
  ASSERT_EQ(submissions.size(), 2u);
  EXPECT_EQ(submissions[1].pduHex, "00110005912143F50000AA02E834");
}

// --- receiving ---

constexpr const char* kDeliver =
    "0791447758100650040B914497450817F50000213031415263800AE8329BFD4697D9EC37";
constexpr const char* kUcs2 = "00040B914497450817F50008213031415263400800480069D83DDE00";
constexpr const char* kReport =
    "0791447758100650062A0B914497450817F5213031415263802130314162008000";
constexpr const char* kSenderTooLong = "00043C91447758100650";
constexpr const char* kConcatPart = "00440B914497450817F50000213031415263800A050003A10201C2E231";

TEST_F(PhoneSms, ListingDecodesMessagesAndReportsAndSkipsDamagedEntries) {
  sim.With([](Modem& m) {
    m.StoreMessage("SM", kDeliver, 1);
    m.StoreMessage("SM", kSenderTooLong, 0);
    m.StoreMessage("SM", kUcs2, 0);
    m.StoreMessage("SM", kReport, 0);
    m.StoreMessage("SM", kConcatPart, 0);
  });
  CSMSMessages messages;
  phone.GetMessages(4, messages);
  std::vector<const CSMSMessage*> records;
  for (const auto& m : messages) records.push_back(m.get());
  ASSERT_EQ(records.size(), 4u);

  const auto* text = dynamic_cast<const CSMSTextMessage*>(records[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetIndex(), 1);
  EXPECT_EQ(text->GetStatus(), 1);
  EXPECT_EQ(text->GetPhoneNumber(), "44795480715");
  EXPECT_EQ(text->GetUserData(), "hellohello");
  EXPECT_EQ(text->GetMessageType(), 1);
  EXPECT_EQ(text->GetTimeStamp(), "13/03/12 14:25:36");

  const auto* unicode = dynamic_cast<const CSMSTextMessage*>(records[1]);
  ASSERT_NE(unicode, nullptr);
  EXPECT_EQ(unicode->GetIndex(), 3);
  EXPECT_EQ(unicode->GetMessageType(), 2);
  EXPECT_EQ(unicode->GetUserData(), "00480069D83DDE00");

  const auto* report = dynamic_cast<const CDeliveryReport*>(records[2]);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->GetIndex(), 4);
  EXPECT_EQ(report->GetMessageReference(), 0x2A);
  EXPECT_EQ(report->GetStatus(), 0);

  const auto* part = dynamic_cast<const CSMSTextMessage*>(records[3]);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetUserDataHeader(), "050003A10201");
  EXPECT_EQ(part->GetUserData(), "abc");

  const auto errors = events.Texts(3);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("CNokiaPhone::GetMessages - Message Decode"), std::string::npos);
  EXPECT_NE(errors[0].find("CPdu::ExtractSenderNumberField - Number too long"), std::string::npos);

  for (const CSMSMessage* record : records) phone.DeleteMessage(*record);
  std::map<int, tools::modemsim::StoredMessage> left;
  sim.With([&](Modem& m) { left = m.Messages("SM"); });
  ASSERT_EQ(left.size(), 1u);  // only the damaged entry stays on the device
  EXPECT_EQ(left.begin()->first, 2);
  EXPECT_THROW(phone.DeleteMessage(*records[0]), CGeneralException);  // no longer there
}

TEST_F(PhoneSms, EmptyStorageListsNothing) {
  CSMSMessages messages;
  phone.GetMessages(4, messages);
  EXPECT_EQ(messages.Size(), 0u);
}

TEST_F(PhoneSms, ListingRefusedIsAProtocolError) {
  sim.With([](Modem& m) { m.FailCommand("+CMGL", "+CMS ERROR: 321"); });
  CSMSMessages messages;
  try {
    phone.GetMessages(4, messages);
    FAIL();
  } catch (const CProtocolException& e) {
    EXPECT_EQ(e.GetDescription(), "CMGL retruned ERROR");
    EXPECT_EQ(e.GetProtocolError(), -1);
  }
}

TEST(CNokiaPhone, SplitParamsKeepsQuotedCommasAndEmptyFields) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CNokiaPhone::SplitParams(" 3,1,,25\r\n"), (V{" 3", "1", "", "25\r\n"}));
  EXPECT_EQ(CNokiaPhone::SplitParams("1,\"a,b\",x,"), (V{"1", "\"a,b\"", "x"}));
}

}  // namespace
