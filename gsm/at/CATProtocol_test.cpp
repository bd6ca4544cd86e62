#include "gsm/at/CATProtocol.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/errors/CGeneralException.h"
#include "foundation/log/CLogFile.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"

namespace {

using gsm::testing::EventLogCapture;
using gsm::testing::FastTiming;
using gsm::testing::ReadTextFile;
using gsm::testing::TempDir;
using tools::modemsim::EchoFault;
using tools::modemsim::Modem;
using tools::modemsim::PtyModem;

const char kSettings[] = "baud=9600 parity=N data=8 stop=1";

// The protocol open on a simulated modem, with a trace log.
class ProtocolOnModem : public testing::Test {
 protected:
  explicit ProtocolOnModem(tools::modemsim::ModemConfig config = {}) : m_sim(std::move(config)) {}
  void SetUp() override {
    m_protocol.SetLogFile(&m_log);
    m_protocol.Open(m_sim.DevicePath(), kSettings);
  }
  std::string Trace() { return ReadTextFile(m_dir.File("trace.log")); }

  TempDir m_dir;
  CLogFile m_log{m_dir.File("trace.log")};
  PtyModem m_sim;
  CATProtocol m_protocol{FastTiming(2000)};
};

TEST_F(ProtocolOnModem, CommandIsWrittenAndCheckedInPiecesOfFive) {
  m_protocol.SendCommand("AT+CMGS=12");
  std::string trace = Trace();
  size_t first = trace.find("TX: AT+CM\n");
  size_t second = trace.find("TX: GS=12\n");
  size_t third = trace.find("TX: <CR>\n");
  ASSERT_NE(first, std::string::npos) << trace;
  ASSERT_NE(second, std::string::npos) << trace;
  ASSERT_NE(third, std::string::npos) << trace;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(trace.find("RX: GS=12\n"), std::string::npos) << trace;
}

TEST_F(ProtocolOnModem, DeviceThatDoesNotEchoFailsTheCommand) {
  m_sim.With([](Modem& m) { m.SetEchoFault(EchoFault::NoEcho); });
  bool noEcho = false;
  try {
    m_protocol.ExecuteCommand(2000, true, "AT+CSQ", &noEcho);
    FAIL() << "no failure";
  } catch (const CCommsException& e) {
    EXPECT_STREQ(e.what(), "No echo on comms");
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_TRUE(noEcho);
}

TEST_F(ProtocolOnModem, WrongEchoIsOneWarningPerCommand) {
  EventLogCapture events;
  m_sim.With([](Modem& m) { m.SetEchoFault(EchoFault::WrongEcho); });
  m_protocol.ExecuteCommand(2000, true, "AT+CPMS?");
  m_protocol.ExecuteCommand(2000, true, "AT");
  EXPECT_EQ(events.Texts(4),
            (std::vector<std::string>{"Bad echo ( Expected=AT+CP Received=BU+DQ), error ignored",
                                      "Bad echo ( Expected=AT\r Received=BU\r), error ignored"}));
}

struct ResultCase {
  const char* name;
  const char* reply;  // the modem's answer to AT+CMGD=3
  bool protocolError;
  int number;
  const char* message;
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }
const ResultCase kResults[] = {
    {"ExtendedError", "+CMS ERROR: 321", true, 321,
     "AT+CMGD=3 command returned extended error (\r\n+CMS ERROR: 321\r\n)"},
    {"ExtendedErrorWithoutNumber", "+CMS ERROR:", true, -1,
     "AT+CMGD=3 command returned extended error (\r\n+CMS ERROR:\r\n)"},
    {"PlainError", "ERROR", true, -1, "AT+CMGD=3 command retruned ERROR"},
    {"NoAnswer", "", false, 0, "Invalid AT+CMGD=3 response ()"},
};

class FinalResults : public ProtocolOnModem, public testing::WithParamInterface<ResultCase> {};

TEST_P(FinalResults, BecomeTheirExceptions) {
  const ResultCase& c = GetParam();
  m_sim.With([&](Modem& m) { m.FailCommand("+CMGD=3", c.reply); });
  try {
    m_protocol.ExecuteCommand(2000, true, "AT+CMGD=3");
    FAIL() << "no failure";
  } catch (const CProtocolException& e) {
    EXPECT_TRUE(c.protocolError);
    EXPECT_EQ(e.GetProtocolError(), c.number);
    EXPECT_EQ(e.GetDescription(), c.message);
    EXPECT_EQ(e.GetCode(), E_FAIL);
  } catch (const CCommsException& e) {
    EXPECT_FALSE(c.protocolError);
    EXPECT_EQ(e.GetDescription(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, FinalResults, testing::ValuesIn(kResults),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ProtocolOnModem, OkAnswerReturnsTheIntermediateLines) {
  m_protocol.SendCommand("AT+CGMI");
  EXPECT_EQ(m_protocol.WaitForFinalResult(2000, false, "AT+CGMI"), "\r\nNokia\r\n\r\nOK");
}

TEST_F(ProtocolOnModem, UnsolicitedCodesAndNoiseAroundAnAnswerDoNoHarm) {
  m_sim.With([](Modem& m) {
    m.Unsolicited("+CMTI: \"SM\",3");
    m.SetGarbage("\xFF#~");
  });
  std::string response;
  std::vector<std::string> parameters;
  ASSERT_TRUE(m_protocol.ExecuteQuery("CSQ", 2000, false, response, parameters));
  EXPECT_EQ(parameters, (std::vector<std::string>{"17", "99"}));
  EXPECT_EQ(response.find("+CMTI"), std::string::npos) << response;
}

// What a command's port reads wait for: how many waits, how many of them ran out their time.
struct Waits {
  int waits = 0;
  int ranOut = 0;
};

struct StrayCase {
  const char* name;
  const char* stray;
  bool checkEcho;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }
const StrayCase kStray[] = {
    {"Byte", "\n", true},
    {"UnsolicitedLine", "\r\n+CMTI: \"SM\",3\r\n", true},
    {"ByteWithoutEchoCheck", "\n", false},
};

class StrayInput : public testing::TestWithParam<StrayCase> {};

// Input pending before a command is purged without a wait of its own: neither the command
// nor the purge runs out a port time-out, with the stray input or without.
TEST_P(StrayInput, BeforeACommandCostsNoMoreThanTheCommand) {
  const StrayCase& c = GetParam();
  EventLogCapture events;
  PtyModem sim;
  Waits count;
  platform::serial::FaultHooks hooks;
  hooks.waitEnded = [&](bool ranOut) {
    ++count.waits;
    if (ranOut) ++count.ranOut;
  };
  CATProtocol protocol(FastTiming(2000), hooks);
  protocol.Open(sim.DevicePath(), kSettings);
  protocol.SetCheckEcho(c.checkEcho);
  auto command = [&] {
    Waits before = count;
    std::string response;
    std::vector<std::string> parameters;
    EXPECT_TRUE(protocol.ExecuteQuery("CSQ", 2000, false, response, parameters));
    EXPECT_EQ(parameters, (std::vector<std::string>{"17", "99"}));
    return Waits{count.waits - before.waits, count.ranOut - before.ranOut};
  };
  Waits clean = command();
  sim.With([&](Modem& m) { m.Emit(c.stray); });
  sim.Flush();
  Waits stray = command();
  EXPECT_EQ(clean.ranOut, 0);
  EXPECT_EQ(stray.ranOut, 0);
  // Each wait ends with the device's bytes: at most one per echo piece and answer chunk.
  EXPECT_LE(stray.waits, 8);
  EXPECT_TRUE(events.Texts(4).empty());  // purged before the echo check could see it
}

INSTANTIATE_TEST_SUITE_P(Commands, StrayInput, testing::ValuesIn(kStray),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ProtocolOnModem, QueryParsesItsAnswerLine) {
  std::string response;
  std::vector<std::string> parameters;
  ASSERT_TRUE(m_protocol.ExecuteQuery("CSQ", 2000, false, response, parameters));
  EXPECT_EQ(parameters, (std::vector<std::string>{"17", "99"}));
  EXPECT_EQ(response, "\r\n+CSQ: 17,99\r\n\r\nOK");

  m_sim.With([](Modem& m) { m.FailCommand("+CSQ", "OK", 1); });
  EXPECT_FALSE(m_protocol.ExecuteQuery("CSQ", 2000, false, response, parameters));
  EXPECT_TRUE(parameters.empty());

  m_sim.With([](Modem& m) { m.FailCommand("+CSQ", "+CMS ERROR: 500", 1); });
  try {
    m_protocol.ExecuteQuery("CSQ", 2000, false, response, parameters);
    FAIL() << "no failure";
  } catch (const CCommsException& e) {
    EXPECT_STREQ(e.what(), "CSQ returned ERROR");
  }
}

TEST_F(ProtocolOnModem, SecretDigitsStayOutOfTracesAndTexts) {
  EventLogCapture events;
  m_sim.With([](Modem& m) {
    m.SetEchoFault(EchoFault::WrongEcho);
    m.FailCommand("+CPIN=", "+CMS ERROR:");
  });
  m_protocol.SetSecret("7391");
  try {
    m_protocol.ExecuteCommand(2000, true, "AT+CPIN=\"7391\"");
    FAIL() << "no failure";
  } catch (const CProtocolException& e) {
    EXPECT_EQ(e.GetDescription(),
              "AT+CPIN=\"****\" command returned extended error (\r\n+CMS ERROR:\r\n)");
  }
  m_protocol.SetSecret("");
  std::vector<std::string> warnings = events.Texts(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Bad echo ( Expected=AT+CP Received=BU+DQ), error ignored");
  std::string trace = Trace();
  EXPECT_NE(trace.find("TX: IN=\"*\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TX: ***\"<CR>\n"), std::string::npos) << trace;
  for (const char* fragment : {"7391", "739", "391", "73", "39", "91"}) {
    EXPECT_EQ(trace.find(std::string(" - TX: ") + fragment), std::string::npos) << fragment;
  }
}

}  // namespace
