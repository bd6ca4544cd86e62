/*
 * Checks the trace log's switching and the choice of the From address through a minimal processor
 * that is never started. The fixture writes settings to a temporary store and loads them into the
 * configuration the processor refers to, so a test can reconfigure between calls. The log files
 * are read back without time stamps and compared whole, so an extra or missing line fails a test
 * as surely as a wrong one. A table of cases covers the order in which address sources are tried,
 * and a last test covers numbers that need quoting.
 */
#include "emailgw/processor/CSMSProcessorBase.h"

#include <gtest/gtest.h>

#include <fstream>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "platform/registry/TestStore.h"

namespace {

namespace ts = platform::registry::testsupport;

// Fills in the pure virtual methods so that the base can be created; the values they return play
// no part in these tests.
class Processor : public CSMSProcessorBase {
 public:
  using CSMSProcessorBase::CSMSProcessorBase;
  EnumEngineStatus GetStatus() override { return esRunning; }
  std::string GetStateMessage() override { return "Running"; }

 protected:
  DWORD Run() override { return 0; }
};

class ProcessorBase : public ts::TempStore {
 protected:
  // The second Load brings in the values just written. m_processor holds a reference to m_config,
  // so it sees them without being rebuilt. Settings from an earlier call in the same test stay
  // unless they are named again.
  void Configure(const std::vector<std::pair<std::string, std::string>>& values) {
    m_config.Load();
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  // The lines of a log file without their time stamps.
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // Relies on " - " between stamp and text: the text begins three characters after the first
    // one, so a later " - " within a message is kept.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(" - ") + 3));
    return lines;
  }
  // Order matters here: both configurations are built from m_errorText, and the processor keeps
  // references to the three objects above it, so it must come last and be destroyed first.
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  Processor m_processor{m_config, m_clientConfig, m_access};
};

// Both files are read only after the last switch, so a line that went to the wrong file or was
// written after closing would show up.
TEST_F(ProcessorBase, TraceLogFollowsTheLoggingSwitches) {
  const std::string a = Dir() + "/a.log";
  const std::string b = Dir() + "/b.log";
  m_processor.SetLogging(true, a);
  m_processor.SetLogging(true, a);  // same path: left alone, nothing written
  m_processor.Trace("TR: one");
  m_processor.SetLogging(true, b);  // the old log gets no closing line
  m_processor.Trace("TR: two");
  m_processor.SetLogging(true, "");  // no path: closed
  m_processor.Trace("TR: three");
  m_processor.SetLogging(false, a);  // nothing open: nothing written
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"TR: Logging enabled (Velumo 5.2)", "TR: one"}));
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"TR: Logging enabled (Velumo 5.2)", "TR: two",
                                                "TR: Logging disabled (Velumo 5.2)"}));
}

struct FromCase {
  const char* name;
  const char* emailAddr;
  const char* insertNumber;
  const char* extractFromToAddr;
  CMessageEndpoint contact;
  const char* from;
  // The line is expected even where the address comes out unchanged, as in
  // NoAtUnchangedButSaysInserted.
  const char* trace;  // the line before the exit line; "" when none
};
// An empty contact, {}, leads to the configured address, while a contact with an id wins even with
// both switches on. In ContactNameEscaped the blanks around the name go and its inner quotes are
// escaped.
const FromCase kFromCases[] = {
    {"ContactIdOnly", "gw@velumo.test", "1", "1", {2, "jo@example.com", ""}, "jo@example.com", ""},
    {"ContactNameEscaped",
     "gw@velumo.test",
     "1",
     "1",
     {2, "jo@example.com", " Jo \"JJ\" "},
     "\"Jo \\\"JJ\\\"\" <jo@example.com>",
     ""},
    {"StarStandsForTheNumber",
     "*@sms.velumo.test",
     "0",
     "0",
     {},
     "07700900123@sms.velumo.test",
     "TR: Using Default From address (with tag replacement): 07700900123@sms.velumo.test"},
    {"InsertionWithoutExtraction",
     "gw@velumo.test",
     "1",
     "0",
     {},
     "gw@velumo.test",
     "TR: Using Default From address: gw@velumo.test"},
    {"NumberInserted",
     "gw@velumo.test",
     "1",
     "1",
     {},
     "07700900123@velumo.test",
     "TR: Using Default From address (with number inserted): 07700900123@velumo.test"},
    {"NoAtUnchangedButSaysInserted",
     "gateway",
     "1",
     "1",
     {},
     "gateway",
     "TR: Using Default From address (with number inserted): gateway"},
    {"NoDefaultAddress", "", "1", "1", {}, "", ""},
};
class DetermineFromAddr : public ProcessorBase, public testing::WithParamInterface<FromCase> {};
TEST_P(DetermineFromAddr, ChoosesTheFromAddress) {
  const FromCase& c = GetParam();
  Configure({{"EmailGWEmailAddr", c.emailAddr},
             {"EmailGWEmailAddrInsertNumber", c.insertNumber},
             {"EmailGWOutgoingExtractNumberFromToAddr", c.extractFromToAddr}});
  const std::string log = Dir() + "/from.log";
  // Logging starts after Configure and just before the call, so the file holds the opening line
  // and this one call's trace.
  m_processor.SetLogging(true, log);
  EXPECT_EQ(m_processor.DetermineFromAddr("07700900123", c.contact), c.from);
  std::vector<std::string> expected{"TR: Logging enabled (Velumo 5.2)",
                                    "TR: CSMSProcessorBase::DetermineFromAddr Entry"};
  // With a contact's address, or with no default address, nothing is traced between entry and
  // exit.
  if (*c.trace) expected.push_back(c.trace);
  expected.push_back("TR: CSMSProcessorBase::DetermineFromAddr Exit");
  EXPECT_EQ(Lines(log), expected);
}
// The case names become part of the test names, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DetermineFromAddr, testing::ValuesIn(kFromCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A number put in the configured address is written as a local part is: "<Unknown>" (the
// reports on e-mails) and a sender name with a blank gave no mailbox at all.
TEST_F(ProcessorBase, ANumberInTheFromAddressIsWrittenAsALocalPart) {
  // The '<', '>' and the blank force quotes around the local part, while '+' is allowed bare.
  Configure({{"EmailGWEmailAddr", "*@gw.example"}});
  EXPECT_EQ(m_processor.DetermineFromAddr("<Unknown>", {}), "\"<Unknown>\"@gw.example");
  EXPECT_EQ(m_processor.DetermineFromAddr("O2 UK", {}), "\"O2 UK\"@gw.example");
  EXPECT_EQ(m_processor.DetermineFromAddr("+447700900123", {}), "+447700900123@gw.example");
  // The configured local part holds an '@' of its own inside quotes: the number must replace all
  // of "sms@gw", leaving only the domain gw.example.
  Configure({{"EmailGWEmailAddr", "\"sms@gw\"@gw.example"},
             {"EmailGWEmailAddrInsertNumber", "1"},
             {"EmailGWOutgoingExtractNumberFromToAddr", "1"}});
  EXPECT_EQ(m_processor.DetermineFromAddr("<Unknown>", {}), "\"<Unknown>\"@gw.example");
}

}  // namespace
