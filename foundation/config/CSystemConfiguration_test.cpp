#include "foundation/config/CSystemConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "foundation/health/CVelumoHealthMonitorConfiguration.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/paths/Paths.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
namespace ts = platform::registry::testsupport;

namespace {

constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070002);

class SystemConfiguration : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  void ImportFile(const std::string& file) {
    const std::string cmd = std::string(VELUMO_REG_BIN) + " import '" + file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void ImportText(const std::string& text) {
    std::ofstream(Dir() + "/import.txt") << text;
    ImportFile(Dir() + "/import.txt");
  }
  // Only the required root values: everything else keeps its default.
  void ImportRequiredOnly() {
    ImportText(
        "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n"
        "\"InstalledPath\"=\"/opt/velumo\"\n\"OutgoingQueueEnabled\"=\"0\"\n"
        "\"IncomingQueueEnabled\"=\"0\"\n\"DSN\"=\"Q\"\n\"Username\"=\"u\"\n\"Password\"=\"p\"\n");
  }
  std::string m_errorText;
};

// The script and proxy URLs are stored with their user part protected and read in clear by the
// service that calls them; a URL stored in clear by an older store reads the same and is
// protected in place.
TEST_F(SystemConfiguration, ReadsUrlsInClearWhoseUserPartIsStoredProtected) {
  ImportRequiredOnly();
  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n"
      "\"UseIncomingSMSScript\"=\"1\"\n"
      "\"IncomingSMSScript\"=\"https://su:ScriptPa55@in.example/sms?k=1\"\n"
      "\"UseNotificationScript\"=\"1\"\n"
      "\"HTTPProxyAddress\"=\"pu:ProxyPa55@proxy.example:3128\"\n");
  for (const std::string& file : {StoreFile(), StoreFile() + "-wal"}) {
    std::ifstream store(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(store)), {});
    EXPECT_EQ(bytes.find("Pa55"), std::string::npos) << file;
  }
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "NotificationScript",
                          "http://nu:NotePa55@note.example/");
  CSystemConfiguration c(m_errorText);
  c.Load();
  EXPECT_EQ(c.GetIncomingSMSScript(), "https://su:ScriptPa55@in.example/sms?k=1");
  EXPECT_EQ(c.GetHTTPProxyAddress(), "pu:ProxyPa55@proxy.example:3128");
  EXPECT_EQ(c.GetNotificationScript(), "http://nu:NotePa55@note.example/");
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_READ, &key),
            ERROR_SUCCESS);
  std::string stored;
  EXPECT_EQ(reg::QueryValue(key, "NotificationScript", &stored), ERROR_SUCCESS);
  reg::CloseKey(key);
  EXPECT_EQ(stored.rfind("http://velumo-protected:v1:", 0), 0u) << stored;
}

// A URL that could not be decrypted made Load skip the rest of its block: the notification
// script, the proxy, MaxSendRetries, DisableGSMCharConversion and NumberProcessingExpr kept
// their defaults. Now only that value falls back, and the event log names it.
TEST_F(SystemConfiguration, AnUndecryptableUrlFallsBackAloneAndIsNamed) {
  ImportRequiredOnly();
  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n"
      "\"UseIncomingSMSScript\"=\"1\"\n\"UseNotificationScript\"=\"1\"\n"
      "\"NotificationScript\"=\"http://nu:NotePa55@note.example/\"\n"
      "\"HTTPProxyAddress\"=\"http://proxy.example:3128\"\n\"MaxSendRetries\"=\"7\"\n"
      "\"DisableGSMCharConversion\"=\"1\"\n\"GenFailureReports\"=\"1\"\n"
      "\"NumberProcessingExpr\"=\"0,00*,49*\"\n");
  // Protected under another machine's key.
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "IncomingSMSScript",
                          "https://velumo-protected:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA@"
                          "in.example/sms");
  platform::eventlog::testing::EventLogCapture log;
  CSystemConfiguration c(m_errorText);
  c.Load();
  EXPECT_FALSE(c.IsIncomingSMSScriptEnabled());
  EXPECT_EQ(c.GetIncomingSMSScript(), "");
  EXPECT_TRUE(c.IsNotificationScriptEnabled());
  EXPECT_EQ(c.GetNotificationScript(), "http://nu:NotePa55@note.example/");
  EXPECT_EQ(c.GetHTTPProxyAddress(), "http://proxy.example:3128");
  EXPECT_EQ(c.GetMaxSendRetries(), 7);
  EXPECT_TRUE(c.IsGSMCharConversionDisabled());
  EXPECT_TRUE(c.GenFailureReports());
  EXPECT_EQ(c.GetNumberProcessingExpr(), "0,00*,49*");
  const auto records = log.Drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, 4);
  EXPECT_EQ(records[0].text,
            "The configuration value IncomingSMSScript could not be read and its default is used "
            "(Could not decrypt IncomingSMSScript string value)");
}

// A script command line holding "@" was stored as velumo-protected:v1:...@example.com, as if
// it were a URL with a user part. Now only URLs are protected; a value stored under the wider
// rule still reads back as written and is stored as written at its next write.
TEST_F(SystemConfiguration, CommandLinesAreStoredAsWrittenAndOldProtectedOnesReadBack) {
  const std::string command = "mail -s sms ops@example.com";
  ImportRequiredOnly();
  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n\"UseIncomingSMSScript\"=\"1\"\n"
      "\"UseNotificationScript\"=\"1\"\n\"IncomingSMSScript\"=\"" +
      command + "\"\n");
  std::string part;
  ASSERT_EQ(platform::crypto::Protect("logger -t sms ops", &part), ERROR_SUCCESS);
  for (size_t at; (at = part.find('/')) != std::string::npos;) part.replace(at, 1, "%2F");
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "NotificationScript",
                          part + "@example.com");
  CSystemConfiguration c(m_errorText);
  c.Load();
  EXPECT_EQ(c.GetIncomingSMSScript(), command);
  EXPECT_EQ(c.GetNotificationScript(), "logger -t sms ops@example.com");

  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_READ | KEY_SET_VALUE,
                         &key),
            ERROR_SUCCESS);
  std::string stored;
  EXPECT_EQ(reg::QueryValue(key, "IncomingSMSScript", &stored), ERROR_SUCCESS);
  EXPECT_EQ(stored, command);
  EXPECT_EQ(reg::SetValue(key, "NotificationScript", c.GetNotificationScript()), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(key, "NotificationScript", &stored), ERROR_SUCCESS);
  EXPECT_EQ(stored, "logger -t sms ops@example.com");
  reg::CloseKey(key);
}

TEST_F(SystemConfiguration, LoadsAWholeImportedConfiguration) {
  ImportFile(VELUMO_CONFIG_TESTDATA "/full-server-configuration.txt");
  CSystemConfiguration c(m_errorText);
  c.Load();

  EXPECT_EQ(c.GetInstalledPath(), "/opt/velumo");
  EXPECT_FALSE(c.IsOutgoingQueueEnabled());
  EXPECT_TRUE(c.IsIncomingQueueEnabled());
  EXPECT_EQ(c.GetPassword(), "queue-password");
  EXPECT_TRUE(c.IsIncomingSMSScriptEnabled());
  EXPECT_EQ(c.GetIncomingSMSScript(), "/opt/velumo/scripts/incoming.sh");
  EXPECT_FALSE(c.IsNotificationScriptEnabled());  // flag on, script empty
  EXPECT_EQ(c.GetNotificationScript(), "");
  EXPECT_EQ(c.GetHTTPProxyAddress(), "proxy.example.net:3128");
  EXPECT_EQ(c.GetMaxSendRetries(), 3);
  EXPECT_TRUE(c.IsGSMCharConversionDisabled());
  EXPECT_TRUE(c.UseDeliveryReports());
  EXPECT_TRUE(c.GenDeliveryReports());
  EXPECT_FALSE(c.GenFailureReports());
  EXPECT_TRUE(c.GenSentNotifications());
  EXPECT_TRUE(c.GenSendFailureNotifications());
  EXPECT_EQ(c.GetNumberProcessingExpr(), "0,0*,49*");

  for (int32_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    const CConfigVelumoTransport& t = c.GetTransportConfiguration(n);
    EXPECT_EQ(t.IsEnabled(), n <= 2);
    EXPECT_EQ(t.IsIncoming(), n == 1);
    EXPECT_TRUE(t.IsOutgoing());
    EXPECT_EQ(t.GetTransport(), n == 1 ? "GSM Modem" : n == 2 ? "HTTP" : "Handset");
    EXPECT_EQ(t.GetReconnectDelayAfterError(), n * 1000);
    EXPECT_EQ(t.GetCommPort(), "/dev/ttyUSB" + std::to_string(n - 1));
    EXPECT_EQ(t.GetCommSettings(), "115200,n,8,1");
    EXPECT_EQ(t.GetPreferredMsgStorage(), "SM");
    EXPECT_EQ(t.GetPIN(), "000" + std::to_string(n));
    EXPECT_EQ(t.GetExtraResetCommands(), "AT+CSCS=\"GSM\"~AT+CNMI=2,1");
    EXPECT_EQ(t.GetReadMessageStores(), "SM,ME");
    EXPECT_EQ(t.GetMaxConcatMsgs(), n);
    EXPECT_EQ(t.GetSMSCNumber(), "44770090000" + std::to_string(n));
    EXPECT_EQ(t.GetSendSMSMode(), n % 2 ? 0 : 1);
    EXPECT_FALSE(t.GetSignalStrength());
    EXPECT_EQ(t.GetDefaultTOA(), 129);
    EXPECT_FALSE(t.GetCheckEcho());
    EXPECT_EQ(t.IsLoggingEnabled(), n == 1);
    EXPECT_EQ(t.GetLogFilePath(), "/var/log/velumo/handset" + std::to_string(n) + ".log");
  }

  const CConfigVelumoLogging& out = c.GetLoggingConfiguration(0);
  EXPECT_TRUE(out.IsEnabled());
  EXPECT_EQ(out.GetType(), 2);
  EXPECT_EQ(out.GetFields(), (std::vector<std::string>{"Id", "PhoneNumber", "Status"}));
  EXPECT_EQ(out.GetDBDSN(), "VelumoLog");
  EXPECT_EQ(out.GetDBUsername(), "logger");
  EXPECT_EQ(out.GetDBPassword(), "log-password");
  EXPECT_EQ(out.GetDBTableName(), "SentLog");
  const CConfigVelumoLogging& in = c.GetLoggingConfiguration(1);
  EXPECT_TRUE(in.IsEnabled());
  EXPECT_EQ(in.GetType(), 1);
  EXPECT_EQ(in.GetFilename(), "/var/log/velumo/received.txt");
  EXPECT_EQ(in.GetFields(),
            (std::vector<std::string>{"PhoneNumber", "Data", "Timestamp", "Transport"}));

  EXPECT_EQ(c.GetTransportProgID("HTTP"), "Korrinth.HTTPTransport");
  EXPECT_EQ(c.GetTransportProgID("tap"), "Korrinth.TapTransport");

  // The server's health monitor reads its sub-key of the same store.
  std::string monitorError;
  CVelumoHealthMonitorConfiguration monitor(monitorError);
  monitor.Load();
  EXPECT_TRUE(monitor.GetEnabled());
  EXPECT_EQ(monitor.GetPollingPeriod(), 15000);
  EXPECT_EQ(monitor.GetSmtpServerAddress(), "mail.example.net");
  EXPECT_EQ(monitor.GetSmtpServerPort(), 587);
  EXPECT_EQ(monitor.GetSmtpServerUsername(), "alerts");
  EXPECT_EQ(monitor.GetSmtpServerPassword(), "smtp-password");
  EXPECT_EQ(monitor.GetToAddress(), "ops@example.net;oncall@example.net");
  EXPECT_EQ(monitor.GetFromAddress(), "velumo@example.net");
  const auto overall = monitor.GetTargetInfo(kTargetServerOverall);
  EXPECT_TRUE(overall.m_enabled);
  EXPECT_EQ(overall.m_repeatDelaySecs, 600);
  const auto sendFailure = monitor.GetTargetInfo(kTargetServerSMSSendFailure);
  EXPECT_EQ(sendFailure.m_failureSubject, "Send failure on <Transport>");
  EXPECT_EQ(sendFailure.m_failureBody, u"Message <MessageId>\nError: <ErrorMessage>");
}

TEST_F(SystemConfiguration, DefaultsHoldOnAStoreWithOnlyTheRequiredValues) {
  ImportRequiredOnly();
  CSystemConfiguration c(m_errorText);
  c.Load();
  EXPECT_FALSE(c.IsIncomingSMSScriptEnabled());
  EXPECT_EQ(c.GetIncomingSMSScript(), "");
  EXPECT_FALSE(c.IsNotificationScriptEnabled());
  EXPECT_EQ(c.GetHTTPProxyAddress(), "");
  EXPECT_EQ(c.GetMaxSendRetries(), 5);
  EXPECT_FALSE(c.IsGSMCharConversionDisabled());
  EXPECT_FALSE(c.UseDeliveryReports());
  EXPECT_FALSE(c.GenDeliveryReports());
  EXPECT_FALSE(c.GenFailureReports());
  EXPECT_FALSE(c.GenSentNotifications());
  EXPECT_FALSE(c.GenSendFailureNotifications());
  EXPECT_EQ(c.GetNumberProcessingExpr(), "0,0*,44*");
  for (int32_t n = 1; n <= 8; ++n) {
    const CConfigVelumoTransport& t = c.GetTransportConfiguration(n);
    EXPECT_FALSE(t.IsEnabled());
    EXPECT_EQ(t.GetTransport(), "");
    EXPECT_EQ(t.GetMaxConcatMsgs(), 1);
    EXPECT_EQ(t.GetDefaultTOA(), 145);
    EXPECT_TRUE(t.GetCheckEcho());
    EXPECT_TRUE(t.GetSignalStrength());
  }
  EXPECT_FALSE(c.GetLoggingConfiguration(0).IsEnabled());
  EXPECT_EQ(c.GetLoggingConfiguration(1).GetDBTableName(), "IncomingSMSLog");
  EXPECT_EQ(c.GetLoggingConfiguration(1).GetFilename(),
            platform::paths::LogDir() + "/IncomingSMSLog.txt");
  std::string monitorError;
  CVelumoHealthMonitorConfiguration monitor(monitorError);
  monitor.Load();
  EXPECT_FALSE(monitor.GetEnabled());
  EXPECT_EQ(monitor.GetPollingPeriod(), 30000);
  EXPECT_EQ(monitor.GetSmtpServerPort(), 25);
  EXPECT_EQ(monitor.GetTargetInfo(kTargetServerOverall).m_repeatDelaySecs, 3600);
}

TEST_F(SystemConfiguration, AnEmptyStoreLacksTheRequiredValues) {
  CSystemConfiguration c(m_errorText);
  const auto e = ts::RaisedBy([&] { c.Load(); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open InstalledPath string value");
  // The writable service created the product key on the way.
  HKEY key = nullptr;
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_READ, &key),
            ERROR_SUCCESS);
  reg::CloseKey(key);
}

TEST_F(SystemConfiguration, AMissingRequiredValueStillLetsThePartsBeRead) {
  // An editor that saves these parts back must not get defaults for stored values.
  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n\"MaxSendRetries\"=\"7\"\n"
      "\"NumberProcessingExpr\"=\"0,00*,49*\"\n\"SMSLogIncomingEnabled\"=\"1\"\n"
      "\"SMSLogIncomingDBTableName\"=\"InLog\"\n"
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Handsets\\3]\n\"Enabled\"=\"1\"\n");
  CSystemConfiguration c(m_errorText);
  EXPECT_EQ(ts::RaisedBy([&] { c.Load(); }).Description(),
            "Could not open InstalledPath string value");
  EXPECT_EQ(c.GetMaxSendRetries(), 7);
  EXPECT_EQ(c.GetNumberProcessingExpr(), "0,00*,49*");
  EXPECT_TRUE(c.GetTransportConfiguration(3).IsEnabled());
  EXPECT_TRUE(c.GetLoggingConfiguration(1).IsEnabled());
  EXPECT_EQ(c.GetLoggingConfiguration(1).GetDBTableName(), "InLog");
}

TEST_F(SystemConfiguration, TransportProgIDOfAnUnknownNameLeavesAnEmptyKey) {
  ImportRequiredOnly();
  CSystemConfiguration c(m_errorText);
  c.Load();
  const auto e = ts::RaisedBy([&] { c.GetTransportProgID("Pagr"); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open ProgID string value");
  HKEY key = nullptr;
  EXPECT_EQ(reg::OpenKey(c.GetKey(), "Transports\\Pagr", KEY_READ, &key), ERROR_SUCCESS);
  reg::CloseKey(key);
}

TEST_F(SystemConfiguration, ReloadingReplacesTheValues) {
  ImportRequiredOnly();
  CSystemConfiguration c(m_errorText);
  c.Load();
  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n\"MaxSendRetries\"=\"9\"\n"
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Handsets\\4]\n\"Enabled\"=\"1\"\n");
  c.Load();
  EXPECT_EQ(c.GetMaxSendRetries(), 9);
  EXPECT_TRUE(c.GetTransportConfiguration(4).IsEnabled());
  EXPECT_EQ(ts::RaisedBy([&] { c.GetTransportConfiguration(9); }).Error(), E_INVALIDARG);
  EXPECT_EQ(ts::RaisedBy([&] { c.GetLoggingConfiguration(2); }).Error(), E_INVALIDARG);
}

TEST_F(SystemConfiguration, NumberProcessingExprIsWrittenOnlyBySave) {
  ImportRequiredOnly();
  CSystemConfiguration c(m_errorText);
  c.Load();
  c.SetNumberProcessingExpr("1,07*,447*");
  EXPECT_EQ(c.GetNumberProcessingExpr(), "1,07*,447*");
  CSystemConfiguration other(m_errorText);
  other.Load();
  EXPECT_EQ(other.GetNumberProcessingExpr(), "0,0*,44*");  // not yet saved
  c.SaveNumberProcessingExpr();
  other.Load();
  EXPECT_EQ(other.GetNumberProcessingExpr(), "1,07*,447*");
}

TEST_F(SystemConfiguration, TransportNamesAreTheSubKeysOfTransports) {
  ImportRequiredOnly();
  CSystemConfiguration c(m_errorText);
  c.Load();
  std::vector<std::string> names = {"kept"};
  const auto e = ts::RaisedBy([&] { c.GetTransportNames(names); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open transport key");
  EXPECT_EQ(names, std::vector<std::string>{"kept"});

  ImportText(
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Transports\\GSM Modem]\n\"ProgID\"=\"a\"\n"
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Transports\\HTTP]\n\"ProgID\"=\"b\"\n"
      "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Transports\\TAP\\Sub]\n");
  c.GetTransportNames(names);
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "GSM Modem", "HTTP", "TAP"}));
}

}  // namespace
