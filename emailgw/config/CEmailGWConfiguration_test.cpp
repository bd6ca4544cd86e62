/*
 * Checks the configuration against a temporary store: the defaults of an empty store, the reading
 * of stored text, the two forms of passwords, and a full save and reload. Values reach the store
 * either as raw text through SetParameter or through the setters followed by a save. The results
 * are then read through the getters, and in places straight from the key with RegGetStringValue,
 * which shows the storage form that a getter hides. Load comes first in each test because it opens
 * the key.
 */
#include "emailgw/config/CEmailGWConfiguration.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"

namespace {

namespace ts = platform::registry::testsupport;
using Config = CEmailGWConfiguration;

// Gives each test its own configuration object on top of the temporary store, so members changed
// by one test are not seen by the next.
class EmailGWConfiguration : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  // Stores values as the console does, then loads a fresh configuration.
  void Store(const std::vector<std::pair<std::string, std::string>>& values) {
    // This Load is for the key: GetKey has to return an open one before the values can be written.
    m_config.Load();
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    // Writing to the store does not touch the members, so the same object is loaded again to pick
    // the values up.
    m_config.Load();
  }
  // Declared before m_config because members are constructed in that order and the configuration's
  // constructor is handed this string.
  std::string m_errorText;
  Config m_config{m_errorText};
};

// Each getter is wrapped in a function returning text, so that bools, numbers and strings fit one
// table and one comparison.
struct DefaultCase {
  const char* name;
  std::function<std::string(Config&)> get;
  const char* expected;
};
// Gives a bool the same "1" or "0" that the store uses, so the expected column reads like the
// default column in LoadSaveValues.
std::string B(bool b) { return b ? "1" : "0"; }
// The expected values are written out again here and not taken from the code under test, so a
// default changed by accident makes the comparison fail.
const DefaultCase kDefaults[] = {
    {"IncomingEnabled", [](Config& c) { return B(c.GetIncomingEnabled()); }, "0"},
    {"OutgoingEnabled", [](Config& c) { return B(c.GetOutgoingEnabled()); }, "0"},
    {"Pop3Server", [](Config& c) { return c.GetPop3Server(); }, ""},
    {"Pop3ServerPort", [](Config& c) { return std::to_string(c.GetPop3ServerPort()); }, "110"},
    {"Pop3Password", [](Config& c) { return c.GetPop3Password(); }, ""},
    {"Pop3MatchGWAddr", [](Config& c) { return B(c.GetPop3MatchGWAddr()); }, "0"},
    {"Pop3PollPeriod", [](Config& c) { return std::to_string(c.GetPop3PollPeriod()); }, "60000"},
    {"EmailAddrInsertNumber", [](Config& c) { return B(c.GetEmailAddrInsertNumber()); }, "1"},
    {"SmtpServerPort", [](Config& c) { return std::to_string(c.GetSmtpServerPort()); }, "25"},
    {"FixedNumberRouting", [](Config& c) { return B(c.GetOutgoingFixedNumberRouting()); }, "0"},
    {"ExtractFromToAddr", [](Config& c) { return B(c.GetOutgoingExtractNumberFromToAddr()); }, "0"},
    {"ExtractFromToField", [](Config& c) { return B(c.GetOutgoingExtractNumberFromToField()); },
     "1"},
    {"ExtractFromCCAddr", [](Config& c) { return B(c.GetOutgoingExtractNumberFromCCAddr()); }, "1"},
    {"Protocol", [](Config& c) { return c.GetOutgoingProtocol(); }, "POP3"},
    {"ListeningPort", [](Config& c) { return std::to_string(c.GetOutgoingSMTPListeningPort()); },
     "25"},
    {"ListeningAddress", [](Config& c) { return c.GetOutgoingSMTPListeningAddress(); },
     "127.0.0.1"},
    {"SEErrMessage", [](Config& c) { return c.GetOutgoingReportSEErrMessage(); },
     "Destination number not found in email."},
    {"SEResUnknown", [](Config& c) { return c.GetOutgoingReportSEResUnknown(); }, "Unknown Error"},
    {"SEResToAddr", [](Config& c) { return c.GetOutgoingReportSEResToAddr(); },
     "To correct this problem place the destination phone number in the email's To address, e.g. "
     "To: <phonenumber>@<emaildomain>"},
    {"SEResSubject", [](Config& c) { return c.GetOutgoingReportSEResSubject(); },
     "To correct this problem place the destination phone number in the email's Subject field."},
    {"LogLevelFlags", [](Config& c) { return std::to_string(c.GetOutgoingLogLevelFlags()); }, "0"},
    {"SendUnicode", [](Config& c) { return B(c.GetOutgoingSendUnicodeAsRequired()); }, "1"},
    {"ExtractEmailAddr", [](Config& c) { return B(c.GetIncomingExtractEmailAddr()); }, "0"},
    {"SmartRouting", [](Config& c) { return B(c.GetIncomingUseSmartRouting()); }, "1"},
    {"CachedContactName", [](Config& c) { return B(c.GetIncomingUseCachedContactName()); }, "1"},
    {"IncomingLogging", [](Config& c) { return B(c.GetIncomingEnableLogging()); }, "0"},
    {"FixBareLFs", [](Config& c) { return B(c.GetIncomingFixBareLFs()); }, "1"},
    {"AccessControlMode", [](Config& c) { return std::to_string(c.GetAccessControlMode()); }, "0"},
    {"SMSTemplate", [](Config& c) { return c.GetOutgoingSMSTemplate(); },
     "F:<EmailFrom:40>\nS:<EmailSubject:40>\n<EmailBody>"},
    {"ReportRetryHours", [](Config& c) { return std::to_string(c.GetReportRetryHours()); }, "120"},
};

// Loads with nothing stored, so the values compared here come from the defaults passed to the read
// calls.
TEST_F(EmailGWConfiguration, EmptyStoreGivesEveryDefault) {
  m_config.Load();
  // The case name is added to the message because one loop covers the whole table, and a bare
  // mismatch such as "0" against "1" would not tell which setting failed.
  for (const DefaultCase& c : kDefaults) EXPECT_EQ(c.get(m_config), c.expected) << c.name;
  // Listed by template index, 0 to 6, and so in the order of ReportIndex. A new template needs a
  // new entry here, since the loop below runs to kReportCount.
  const char* subjects[] = {"Report: <PhoneNumber>",   "Report: <PhoneNumber>",
                            "Report: <PhoneNumber>",   "Report: <PhoneNumber>",
                            "<PhoneNumber>",           "Unable to process request",
                            "Unable to accept request"};
  for (int32_t i = 0; i < Config::kReportCount; ++i) {
    EXPECT_TRUE(m_config.IsReportEnabled(i)) << i;
    EXPECT_EQ(m_config.GetReportSubject(i), subjects[i]) << i;
  }
  // Bodies are compared in full for three templates: 0 with CR LF line breaks, 4 with a bare
  // placeholder, and 5 with the two error placeholders. The defaults pass through the same
  // replacement as stored bodies and must come out unchanged.
  EXPECT_EQ(m_config.GetReportTemplate(0),
            "This is confirmation that your message has been sent.\r\n\r\nPhone Number: "
            "<PhoneNumber>\r\n\r\nMessage:\r\n<TextMessage>\r\n");
  EXPECT_EQ(m_config.GetReportTemplate(4), "<TextMessage>");
  EXPECT_EQ(m_config.GetReportTemplate(5),
            "An error occured whilst processing your email.\r\n\r\nError:\r\n<ErrorMessage>\r\n\r\n"
            "<ErrorResolution>\r\n");
}

// Stores raw text that differs from the storage form or holds a backslash and an 'n', to show
// which values are interpreted and which are passed on as they are.
TEST_F(EmailGWConfiguration, StoredValuesAndTemplates) {
  Store({{"EmailGWIncomingEnabled", "true"},
         {"EmailGWOutgoingEnabled", "1"},
         {"EmailGWSmtpServerPort", "2525"},
         {"EmailGWOutgoingProtocol", "smtp"},
         {"EmailGWOutgoingSMSTemplate", "<EmailBody>\\n"},
         {"EmailGWIncomingReportIMGen", "0"},
         {"EmailGWOutgoingReportSEGen", "yes"},
         {"EmailGWOutgoingReportMSGen", "1"},
         {"EmailGWOutgoingReportMSSubj", "Sent\\nto <PhoneNumber>"},
         {"EmailGWOutgoingReportMSTmpl", "Line 1\\nLine 2\r\nLine 3"}});
  EXPECT_FALSE(m_config.GetIncomingEnabled());  // only "1" is true
  EXPECT_TRUE(m_config.GetOutgoingEnabled());
  EXPECT_EQ(m_config.GetSmtpServerPort(), 2525);
  // The protocol comes back in the case in which it was stored and is not folded to "SMTP", so
  // code comparing it with ProtocolSMTP has to allow for case.
  EXPECT_EQ(m_config.GetOutgoingProtocol(), "smtp");
  EXPECT_EQ(m_config.GetOutgoingSMSTemplate(), "<EmailBody>\\n");  // used as stored
  EXPECT_FALSE(m_config.IsReportEnabled(Config::kReportIncomingMessage));
  // "yes" reads as false although the default of this flag is true: the default stands in for a
  // missing value, not for one with other text.
  EXPECT_FALSE(m_config.IsReportEnabled(Config::kReportSubmissionError));
  EXPECT_TRUE(m_config.IsReportEnabled(Config::kReportMessageSent));
  // The subject keeps its backslash and 'n', unlike the body checked next, because Load runs the
  // replacement on bodies only.
  EXPECT_EQ(m_config.GetReportSubject(0), "Sent\\nto <PhoneNumber>");
  EXPECT_EQ(m_config.GetReportTemplate(0), "Line 1\nLine 2\r\nLine 3");
  // 7 is the first index past the end and -1 the first below the start, so both sides of the range
  // check are covered.
  EXPECT_EQ(ts::RaisedBy([&] { m_config.GetReportTemplate(7); }).Error(), E_INVALIDARG);
  EXPECT_EQ(ts::RaisedBy([&] { m_config.IsReportEnabled(-1); }).Error(), E_INVALIDARG);
}

// Stores one password in each form, reads both, then saves and looks at the raw values.
TEST_F(EmailGWConfiguration, PasswordsAreReadInEitherFormAndSavedProtected) {
  m_config.Load();
  // Written in the protected form, while the POP3 password below goes in as plain text. One load
  // then has to cope with both.
  m_config.SetProtectedParameter(m_config.GetKey(), "EmailGWSmtpPassword", "smtp secret");
  Store({{"EmailGWPop3Password", "plain pop"}, {"EmailGWPop3PollPeriod", "5000"}});
  EXPECT_EQ(m_config.GetSmtpPassword(), "smtp secret");
  EXPECT_EQ(m_config.GetPop3Password(), "plain pop");

  // Writes back every value of the table, including those never stored, so the defaults appear in
  // the key from here on.
  m_config.LoadSaveValues(false);
  HKEY key = m_config.GetKey();
  // The getter would return the plain password either way, so the raw value is read to show that
  // saving replaced the plain form.
  EXPECT_NE(RegGetStringValue(key, "EmailGWPop3Password", false), "plain pop");
  EXPECT_EQ(RegGetStringValue(key, "EmailGWPop3PollPeriod", false), "5000");
  // These three were not stored by the test. They show the defaults in storage form: "1" for true,
  // "0" for false, and the text itself.
  EXPECT_EQ(RegGetStringValue(key, "EmailGWEmailAddrInsertNumber", false), "1");
  EXPECT_EQ(RegGetStringValue(key, "EmailGWIncomingEnabled", false), "0");
  EXPECT_EQ(RegGetStringValue(key, "EmailGWOutgoingProtocol", false), "POP3");
  // Reloading reads the password from its new protected form and must give the same text as before
  // the save.
  m_config.Load();
  EXPECT_EQ(m_config.GetPop3Password(), "plain pop");
  EXPECT_EQ(m_config.GetPop3PollPeriod(), 5000);
}

// Every setter of the editing side, saved and read back by a fresh configuration.
TEST_F(EmailGWConfiguration, SettersSaveAndReadBack) {
  // Needed before the setters: it opens the key for Save and fills the members that are not set
  // below. A Load after the setters would overwrite their values with the stored ones.
  m_config.Load();
  m_config.SetPop3Server("pop.example");
  m_config.SetPop3Username("popper");
  m_config.SetPop3Password("pop secret");
  m_config.SetEmailAddr("sms@example");
  m_config.SetSmtpServer("smtp.example");
  m_config.SetSmtpUsername("smtper");
  m_config.SetSmtpPassword("smtp secret");
  m_config.SetIncomingToAddr("in@example");
  m_config.SetOutgoingProtocol("SMTP");
  m_config.SetOutgoingFixedNumber("447700900123");
  m_config.SetOutgoingSMTPListeningAddress("0.0.0.0");
  m_config.SetOutgoingSMSTemplate("S:<EmailSubject:20>\n<EmailBody>");
  m_config.SetAccessControlAllowedUsers("a@example;b@example");
  // The values chosen differ from the defaults, as with true here, false for smart routing and
  // 15000 for the poll period. A setter or a write that did nothing would therefore show up as the
  // default.
  m_config.SetIncomingEnabled(true);
  m_config.SetOutgoingEnabled(true);
  m_config.SetOutgoingSMTPListeningPort(2525);
  m_config.SetOutgoingExtractNumberFromToAddr(true);
  m_config.SetOutgoingFixedNumberRouting(true);
  m_config.SetIncomingExtractEmailAddr(true);
  m_config.SetIncomingUseSmartRouting(false);
  m_config.SetAccessControlMode(2);
  m_config.SetPop3PollPeriod(15000);
  m_config.SetReportEnabled(Config::kReportMessageSent, false);
  m_config.SetReportSubject(Config::kReportMessageSent, "Sent: <PhoneNumber>");
  // Mixes a lone line feed, a CR LF and an empty line, so that any normalising of line breaks on
  // the way to the store or back would change the text.
  m_config.SetReportTemplate(Config::kReportMessageSent, "Line 1\nLine 2\r\n\n<TextMessage>");
  // Text outside ASCII has to survive the store unchanged as well.
  m_config.SetReportTemplate(Config::kReportIncomingMessage, "Привет <TextMessage>");
  m_config.Save();

  std::string error;
  // A second object is used so that the values can only have come from the store. Reading m_config
  // again would just return what the setters left in its members.
  Config stored(error);
  stored.Load();
  // Pairs of the value read and the value expected, compared in one loop below. The flags and
  // numbers are checked on their own after it.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {stored.GetPop3Server(), "pop.example"},
      {stored.GetPop3Username(), "popper"},
      {stored.GetPop3Password(), "pop secret"},
      {stored.GetEmailAddr(), "sms@example"},
      {stored.GetSmtpServer(), "smtp.example"},
      {stored.GetSmtpUsername(), "smtper"},
      {stored.GetSmtpPassword(), "smtp secret"},
      {stored.GetIncomingToAddr(), "in@example"},
      {stored.GetOutgoingProtocol(), "SMTP"},
      {stored.GetOutgoingFixedNumber(), "447700900123"},
      {stored.GetOutgoingSMTPListeningAddress(), "0.0.0.0"},
      {stored.GetOutgoingSMSTemplate(), "S:<EmailSubject:20>\n<EmailBody>"},
      {stored.GetAccessControlAllowedUsers(), "a@example;b@example"},
      {stored.GetReportSubject(Config::kReportMessageSent), "Sent: <PhoneNumber>"},
      {stored.GetReportTemplate(Config::kReportMessageSent), "Line 1\nLine 2\r\n\n<TextMessage>"},
      {stored.GetReportTemplate(Config::kReportIncomingMessage), "Привет <TextMessage>"},
      // Untouched templates are written with their defaults and read back unchanged.
      {stored.GetReportTemplate(5), m_config.GetReportTemplate(5)},
  };
  for (const auto& [got, expected] : texts) EXPECT_EQ(got, expected);
  EXPECT_TRUE(stored.GetIncomingEnabled());
  EXPECT_TRUE(stored.GetOutgoingEnabled());
  EXPECT_EQ(stored.GetOutgoingSMTPListeningPort(), 2525);
  EXPECT_TRUE(stored.GetOutgoingExtractNumberFromToAddr());
  EXPECT_TRUE(stored.GetOutgoingFixedNumberRouting());
  EXPECT_TRUE(stored.GetIncomingExtractEmailAddr());
  EXPECT_FALSE(stored.GetIncomingUseSmartRouting());
  EXPECT_EQ(stored.GetAccessControlMode(), 2);
  EXPECT_EQ(stored.GetPop3PollPeriod(), 15000);
  // Report 0 was switched off and report 4 was not, so the pair shows that the flag is saved for
  // each template separately.
  EXPECT_FALSE(stored.IsReportEnabled(Config::kReportMessageSent));
  EXPECT_TRUE(stored.IsReportEnabled(Config::kReportIncomingMessage));

  HKEY key = stored.GetKey();
  EXPECT_EQ(RegGetStringValue(key, "EmailGWOutgoingReportMSGen", false), "0");
  EXPECT_EQ(RegGetStringValue(key, "EmailGWOutgoingReportMSTmpl", false),
            "Line 1\nLine 2\r\n\n<TextMessage>");  // line breaks stored as they are
  // The reloaded getter above returned "smtp secret", so a different raw value means that Save
  // stored it in the protected form.
  EXPECT_NE(RegGetStringValue(key, "EmailGWSmtpPassword", false), "smtp secret");

  // Tries both ends of the range, -1 and 7, on all three setters. The last check compares the
  // message in place of the code, so both parts of the error are pinned.
  for (int32_t bad : {-1, Config::kReportCount}) {
    EXPECT_EQ(ts::RaisedBy([&] { m_config.SetReportEnabled(bad, true); }).Error(), E_INVALIDARG);
    EXPECT_EQ(ts::RaisedBy([&] { m_config.SetReportSubject(bad, "x"); }).Error(), E_INVALIDARG);
    EXPECT_EQ(ts::RaisedBy([&] { m_config.SetReportTemplate(bad, "x"); }).Description(),
              "Invalid report index");
  }
}

}  // namespace
