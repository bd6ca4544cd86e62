/*
 * Runs the monitor end to end against a temporary registry store and mail peers on the loopback
 * address. Configure writes the settings, a PollingMonitor is started on them, and the test then
 * steers it through two atomics: the failing flag and the clock value now. Results are read from
 * the mails that the peer received or from captured event-log records. WaitForPolls gives the
 * monitor's thread time to act before a test claims that nothing was sent.
 */
#include "foundation/health/CVelumoHealthMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

using platform::registry::testsupport::TempStore;

// Limits of a few seconds, so that a peer that does not answer fails a test quickly.
EmailTimeouts Fast() {
  EmailTimeouts t;
  t.connectMs = 3000;
  t.smtp = {3000, 3000, 3000, 3000, 3000, 10000, 3000};
  t.builtIn = {3000, 3000, 3000, 3000};
  return t;
}

// The server's part of a monitor: every poll reports ServerOverall as failing or working.
class PollingMonitor : public CVelumoHealthMonitor {
 public:
  explicit PollingMonitor(Clock clock, EmailTimeouts timeouts = Fast())
      : CVelumoHealthMonitor(std::move(clock), timeouts) {}
  // The thread calls CheckHealth, which uses the members below, so it must end before they are
  // destroyed; the base destructor's EndThread would come too late.
  ~PollingMonitor() override { EndThread(); }

  // Atomic because the test's thread sets it while the monitor's thread reads it.
  std::atomic<bool> failing{true};

  // Returns once `count` more polls have completed.
  void WaitForPolls(int count) {
    std::unique_lock lock(m_mutex);
    // A poll already under way counts as the first and may have read the old clock or flag. With a
    // count of 2 or more, at least one counted poll started after the call.
    int target = m_polls + count;
    m_changed.wait(lock, [&] { return m_polls >= target; });
  }

 protected:
  void CheckHealth() override {
    ReportTargetStateWithMessage(kTargetServerOverall, failing ? htsFailed : htsWorking,
                                 "COM3 does not answer", false);
    // Counted only after the report has returned, so a waiting test knows that the polls it waited
    // for have made theirs.
    std::lock_guard lock(m_mutex);
    ++m_polls;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_polls = 0;
};

// Finds a header by the line break before it, so one on the very first line is not found. The 4
// covers that line break plus colon and blank: for "Subject", 7 + 4 = 11 characters are skipped to
// reach the value.
std::string Header(const std::string& message, const std::string& name) {
  size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<missing>";
  at += name.size() + 4;
  return message.substr(at, message.find("\r\n", at) - at);
}

// The body starts after the first empty line, which the message must contain.
std::string BodyOf(const std::string& message) {
  return message.substr(message.find("\r\n\r\n") + 4);
}

class VelumoHealthMonitor : public TempStore {
 protected:
  // Writes the alert settings for a mail server on port.
  void Configure(int port) {
    std::string error;
    // Goes through the real configuration class, so the password is stored in its protected form.
    // LoadSaveValues(false) writes the global values only; a target keeps its defaults unless a
    // value is set by name below.
    CVelumoHealthMonitorConfiguration c(error);
    c.Load();
    c.SetEnabled(true);
    // A poll every 5 ms lets the tests wait for several polls without noticeable delay.
    c.SetPollingPeriod(5);
    c.SetSmtpServer("127.0.0.1", port, "velumo", "alert-Pw");
    // Mixes both separators, a blank and an empty entry; three recipients are expected.
    c.SetAddresses("a@velumo.test; b@velumo.test,,c@velumo.test", "Velumo <alerts@velumo.test>");
    c.LoadSaveValues(false);
    c.SetParameter(c.GetKey(), "MonitoringTargetServerOverallRepeatDelaySecs", "600");
    // The doubled backslash puts a backslash and an n into the store, the form that loading turns
    // into a line feed. <Unknown> has no tag and must appear in the mail as it stands.
    c.SetParameter(c.GetKey(), "MonitoringTargetServerOverallFailureBody",
                   "Line1\\nLine2 <ErrorMessage> <Unknown>");
    // Event targets are off by default, so without this the send-failure alert would not be
    // mailed.
    c.SetParameter(c.GetKey(), "MonitoringTargetServerSMSSendFailureEnabled", "1");
  }
  // Stands in for the time of day: a test moves it forward by 600 instead of waiting ten minutes.
  std::atomic<std::time_t> now{2000000};
  CSystemHealthMonitor::Clock Clock() {
    return [this] { return now.load(); };
  }
};

TEST_F(VelumoHealthMonitor, DefaultsWithoutValues) {
  std::string error;
  CVelumoHealthMonitorConfiguration c(error);
  c.Load();
  EXPECT_FALSE(c.GetEnabled());
  EXPECT_EQ(c.GetPollingPeriod(), 30000);
  EXPECT_EQ(c.GetSmtpServerPort(), 25);
  // One target of each kind is checked, since the defaults depend on the kind: on with 3600
  // seconds for a state, off with 0 for an event.
  auto overall = c.GetTargetInfo(kTargetServerOverall);
  EXPECT_TRUE(overall.m_enabled);
  EXPECT_EQ(overall.m_repeatDelaySecs, 3600);
  EXPECT_EQ(overall.m_failureSubject, "Velumo System Failure");
  EXPECT_EQ(overall.m_recoveredBody,
            u"\nMonitored Item:\n<TargetDisplayName>\n\nDescription:\nPrevious error condition "
            u"has now been cleared\n\n");
  auto sendFailure = c.GetTargetInfo(kTargetEmailUnableToSendEmail);
  EXPECT_FALSE(sendFailure.m_enabled);
  EXPECT_EQ(sendFailure.m_repeatDelaySecs, 0);
  try {
    c.GetTargetInfo(0x3000);
    FAIL();
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Description(),
              "CVelumoHealthMonitorConfigurationTargetInfo::GetTargetInfo - TargetId Invalid");
  }
}

TEST_F(VelumoHealthMonitor, PasswordIsStoredProtected) {
  Configure(25);
  std::string error;
  CVelumoHealthMonitorConfiguration c(error);
  c.Load();
  EXPECT_EQ(c.GetSmtpServerPassword(), "alert-Pw");
  // Reads the raw value past the configuration class, to see what is actually stored.
  EXPECT_NE(RegGetStringValue(c.GetKey(), "EmailAlertsSmtpServerPassword", false), "alert-Pw");
}

TEST_F(VelumoHealthMonitor, MailsFailureRepeatsAndRecoveryWithTagsFilled) {
  testpeers::SmtpPeerOptions o;
  o.user = "velumo";
  o.password = "alert-Pw";
  o.authWithoutTls = true;
  testpeers::SmtpPeer peer(o);
  // The peer comes first because its port number is part of the settings.
  Configure(peer.Port());
  PollingMonitor monitor(Clock());
  monitor.Start();

  auto first = peer.WaitForMail(1);
  EXPECT_EQ(first.login, "velumo");
  EXPECT_EQ(first.to,
            (std::vector<std::string>{"a@velumo.test", "b@velumo.test", "c@velumo.test"}));
  EXPECT_EQ(Header(first.content, "Subject"), "Velumo System Failure");
  EXPECT_EQ(Header(first.content, "From"), "Velumo <alerts@velumo.test>");
  // Each line feed is sent as CR LF, and the mail ends with a line break although the template has
  // none.
  EXPECT_EQ(BodyOf(first.content), "Line1\r\nLine2 COM3 does not answer <Unknown>\r\n");

  // Repeat delay 600 s on the monitor's clock.
  monitor.WaitForPolls(3);
  // Tests both sides of the limit: 599 seconds after the first alert no mail may follow, and one
  // second more makes 600 and brings the second.
  now += 599;
  monitor.WaitForPolls(3);
  EXPECT_EQ(peer.MailCount(), 1);
  now += 1;
  EXPECT_EQ(Header(peer.WaitForMail(2).content, "Subject"), "Velumo System Failure");
  monitor.WaitForPolls(3);
  EXPECT_EQ(peer.MailCount(), 2);

  // The recovery mail comes without moving the clock, so it does not wait for the repeat delay.
  monitor.failing = false;
  auto recovered = peer.WaitForMail(3);
  EXPECT_EQ(Header(recovered.content, "Subject"), "Velumo System Recovered");
  EXPECT_EQ(BodyOf(recovered.content),
            "\r\nMonitored Item:\r\nVelumo Server: Overall Status\r\n\r\nDescription:\r\n"
            "Previous error condition has now been cleared\r\n\r\n");

  // An event target reported from this thread.
  monitor.ReportTargetState(
      kTargetServerSMSSendFailure, htsFailed,
      CVelumoHealthMonitor::MakeSendFailureTags("No network", "+447700900123", "hi", 42, 3), false);
  auto event = peer.WaitForMail(4);
  EXPECT_EQ(Header(event.content, "Subject"), "Velumo System Failure - Unable to send SMS message");
  EXPECT_EQ(
      BodyOf(event.content),
      "\r\nMonitored Item:\r\nVelumo Server: Send SMS Message Failure\r\n\r\nDescription:\r\n"
      "Velumo was unable to send the following SMS message\r\nMessageId:  42\r\n"
      "Transport:  3\r\nTo:         +447700900123\r\n\r\nError Message:\r\nNo network\r\n\r\n");
}

TEST_F(VelumoHealthMonitor, UndeliverableAlertIsReportedDroppedAndMonitoringGoesOn) {
  platform::eventlog::testing::EventLogCapture events;
  // Nothing listens on this port, so connecting is refused at once and no time-out has to run.
  Configure(testpeers::UnusedLoopbackPort());
  PollingMonitor monitor(Clock());
  monitor.Start();
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text,
            "Standard Exception raised\nFunction: CVelumoHealthMonitor::SendAlertEmail\n"
            "Description: connection to host failed (Connection refused)");
  monitor.WaitForPolls(2);
  now += 600;  // the repeat fails the same way; the loop still runs
  // A second record shows that the first failure ended neither the thread nor the repeats.
  ASSERT_TRUE(events.Next());
  monitor.WaitForPolls(2);
}

TEST_F(VelumoHealthMonitor, RefusedLoginIsReportedWithoutThePassword) {
  testpeers::SmtpPeerOptions o;
  o.user = "velumo";
  // The peer expects a different password from the "alert-Pw" that Configure stores, so the login
  // fails.
  o.password = "another-Pw";
  o.authWithoutTls = true;
  testpeers::SmtpPeer peer(o);
  Configure(peer.Port());
  platform::eventlog::testing::EventLogCapture events;
  PollingMonitor monitor(Clock());
  monitor.Start();
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->text.starts_with(
      "COM Exception raised\nFunction: CVelumoHealthMonitor::SendAlertEmail\nDescription: "))
      << record->text;
  // 535 is the SMTP reply for failed authentication; the record must carry the server's answer but
  // not the password.
  EXPECT_NE(record->text.find("535"), std::string::npos) << record->text;
  EXPECT_EQ(record->text.find("alert-Pw"), std::string::npos);
  EXPECT_EQ(peer.MailCount(), 0);
}

// Destroying the monitor during a slow alert once swallowed the stop time-out, destroyed the
// configuration and aborted with "pure virtual method called" when the send went on.
TEST_F(VelumoHealthMonitor, DestroyingTheMonitorEndsAnAlertInFlight) {
  std::promise<void> connected;
  std::once_flag first;
  testpeers::LoopbackServer server([&](testpeers::PeerConnection& c) {
    // A promise can be set only once and a second set_value would throw, so further connections
    // must not reach it.
    std::call_once(first, [&] { connected.set_value(); });
    c.WaitForPeerClose(300000);  // never greets
  });
  Configure(server.Port());
  // Limits of a minute make the cause clear: if the send ends within 10 seconds, the stop ended it
  // and not a time-out.
  EmailTimeouts minute;
  minute.connectMs = 60000;
  minute.smtp = {60000, 60000, 60000, 60000, 60000, 60000, 60000};
  minute.builtIn = {60000, 60000, 60000, 60000};
  platform::eventlog::testing::EventLogCapture events;
  auto monitor = std::make_unique<PollingMonitor>(Clock(), minute);
  monitor->Start();
  // Waits until the alert has reached the server; destroying the monitor earlier could stop it
  // before any send began.
  connected.get_future().get();
  const auto start = std::chrono::steady_clock::now();
  monitor.reset();
  // Against the minute-long time-outs, an ignored stop cannot end the send this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text,
            "COM Exception raised\nFunction: CVelumoHealthMonitor::SendAlertEmail\n"
            "Description: Sending to 127.0.0.1 was stopped\nHResult: -2147012879");
  EXPECT_FALSE(events.Next(50)) << "nothing else, no stop time-out";
  EXPECT_EQ(server.AcceptedCount(), 1) << "a stopped alert is not tried again the other way";
}

}  // namespace
