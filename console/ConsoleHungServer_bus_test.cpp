// The console's polls against a server and a gateway that own their bus names and never answer
// (a stopped peer): the window keeps serving events while a pass waits, one pass at a time,
// the answer shows once a live server answers, and a sheet closed during a pass drops it.
#include <signal.h>

#include <algorithm>
#include <mutex>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "console/CVelumoEmailPage.h"
#include "console/CVelumoHandsetPage.h"
#include "console/CVelumoStatusPage.h"
#include "console/test/ConsoleFixture.h"
#include "emailgw/service/SMSEmailContract.h"
#include "engine/client/SMSEngineContract.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/Registry.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/DialogLayout.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"

namespace console::testing {
namespace {

using platform::ui::FindControl;
using platform::ui::testing::ServesEventsWhile;
using platform::ui::testing::WaitFor;

class HungServerTest : public ConsoleTest {
 protected:
  // A peer holding `name` that never answers, until killed.
  void Silence(const std::string& name) {
    m_peer = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_SILENT_PEER, name});
    ASSERT_TRUE(tools::testbus::WaitForBusName(name, 20000));
  }
  void EndSilence(const std::string& name) {
    m_peer.reset();
    ASSERT_TRUE(tools::testbus::WaitForBusNameGone(name, 20000));
  }
  void TearDown() override {
    m_peer.reset();
    EXPECT_EQ(WaitWhileWorking([] { return platform::ui::BackgroundPoll::Running() == 0; }), "");
    ConsoleTest::TearDown();
  }

  std::unique_ptr<tools::testbus::ChildProcess> m_peer;
};

// A transport type for the Transports page's lists (its plug-in is never made here).
void AddHandsetTransport() {
  HKEY key = nullptr;
  ASSERT_EQ(
      platform::registry::CreateKey(
          HKEY_LOCAL_MACHINE, std::string(CConfigVelumo::kProductKeyPath) + "\\Transports\\Handset",
          KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  EXPECT_EQ(platform::registry::SetValue(key, "ProgID", "Korrinth.NoSuchHandset"), ERROR_SUCCESS);
  platform::registry::CloseKey(key);
}

using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::EventRecord;
constexpr const char* kSignalFunction =
    "CVelumoHandsetPage::UpdateStatusDisplay(UpdateSignalStrength)";

// The records of the Transports page's signal queries among those that arrived.
std::vector<EventRecord> SignalRecords(EventLogCapture& events) {
  std::vector<EventRecord> records;
  for (EventRecord& record : events.Drain()) {
    if (record.text.find(std::string("Function: ") + kSignalFunction) != std::string::npos)
      records.push_back(std::move(record));
  }
  return records;
}

// Passes enough to show that a failure is said once: the page's own timer may add more.
void RunPasses(CVelumoHandsetPage& page) {
  for (int pass = 0; pass < 5; ++pass) RunPass(page, &CVelumoHandsetPage::UpdateStatusDisplay);
}

// The sheet shown on its Transports page, after a pass that the engine answered (signal 60 %).
CVelumoHandsetPage& ShowTransportsPage(CVelumoPropSheet& sheet) {
  sheet.show();
  CVelumoHandsetPage& page = sheet.GetHandsetPage();
  EXPECT_TRUE(sheet.SetActivePage(&page));
  RunPass(page, &CVelumoHandsetPage::UpdateStatusDisplay);
  EXPECT_EQ(page.ShownSignalLevel(1), CVelumoHandsetPage::SignalLevel(60));
  return page;
}

// Said when a lasting failure of the signal queries begins: two errors and the warning that
// suppresses the rest (a pass asks eight slots).
void ExpectSaidOnce(const std::vector<EventRecord>& records) {
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text.rfind("COM Exception raised\nFunction: ", 0), 0u) << records[0].text;
  EXPECT_EQ(records[1].text.rfind("COM Exception raised\nFunction: ", 0), 0u) << records[1].text;
  EXPECT_EQ(records[2].text,
            std::string("Too many repeated errors - Logging from this function temporarily "
                        "disabled\nFunction: ") +
                kSignalFunction);
}

// Said when the failure has ended: once.
void ExpectSaidBackOnce(const std::vector<EventRecord>& records) {
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text,
            std::string("Logging from this function has been re-enabled\nFunction: ") +
                kSignalFunction);
}

// The Transports page's failure count began again at every pass, so a server or bus that had
// gone gave two errors and "logging temporarily disabled" at every pass: three event-log records
// a second for as long as the console stayed open. Said once now, and its end once.
TEST_F(HungServerTest, TransportsPageSaysOnceThatTheServerWentAndOnceThatItIsBack) {
  InstallService(true);
  AddHandsetTransport();
  EventLogCapture events;
  auto engine = std::make_unique<FakeEngine>();
  auto sheet = MakeSheet();
  CVelumoHandsetPage& page = ShowTransportsPage(*sheet);
  EXPECT_TRUE(SignalRecords(events).empty());

  engine.reset();
  RunPasses(page);
  ExpectSaidOnce(SignalRecords(events));
  EXPECT_EQ(FindControl<QLineEdit>(&page, CVelumoHandsetPage::kIdStatus[0])->text(),
            "Cannot connect to SMSEngine");

  engine = std::make_unique<FakeEngine>();
  RunPasses(page);
  ExpectSaidBackOnce(SignalRecords(events));
  EXPECT_EQ(page.ShownSignalLevel(1), CVelumoHandsetPage::SignalLevel(60));
}

// The slots' status texts and shown signal levels, as the user reads them.
std::vector<std::string> SlotsShown(CVelumoHandsetPage& page) {
  std::vector<std::string> shown;
  for (int slot = 1; slot <= CVelumoHandsetPage::kSlots; ++slot) {
    shown.push_back(
        FindControl<QLineEdit>(&page, CVelumoHandsetPage::kIdStatus[slot - 1])->text().toStdString() +
        " " + std::to_string(page.ShownSignalLevel(slot)));
  }
  return shown;
}

// The bus itself went away (velumo-testbus ended under the console, the system bus restarted)
// and came back on the same socket. The page kept the engine's proxy on the connection that
// had died and showed "Cannot connect to SMSEngine" on every slot for good, while the Status
// page, which drops its proxy at a failed state query, said "Running". Now each proxy goes with
// its connection: the page says once that the bus went, once that it is back, and shows the
// slots again.
TEST_F(HungServerTest, TransportsPageSaysOnceThatTheBusWentAndComesBackWithIt) {
  AddHandsetTransport();
  EventLogCapture events;
  tools::testbus::PrivateBus bus;  // the console's bus, killed and started again below
  bus.Start();
  InstallService(true);
  // systemd and the engine on the bus there is; each ends with its bus.
  auto serve = [](std::unique_ptr<tools::testbus::FakeServiceManager>& systemd,
                  std::unique_ptr<FakeEngine>& engine) {
    systemd =
        std::make_unique<tools::testbus::FakeServiceManager>(platform::service::DefaultUnitDir());
    systemd->SetActiveState(CVelumoServerConnection::kServerUnit, "active");
    engine = std::make_unique<FakeEngine>();
  };
  std::unique_ptr<tools::testbus::FakeServiceManager> systemd;
  std::unique_ptr<FakeEngine> engine;
  serve(systemd, engine);
  auto sheet = MakeSheet();
  CVelumoHandsetPage& page = ShowTransportsPage(*sheet);
  const std::vector<std::string> running(CVelumoHandsetPage::kSlots,
                                         "Connected " + std::to_string(CVelumoHandsetPage::SignalLevel(60)));
  EXPECT_EQ(SlotsShown(page), running);

  bus.Kill();
  RunPasses(page);
  ExpectSaidOnce(SignalRecords(events));
  EXPECT_EQ(SlotsShown(page),
            std::vector<std::string>(CVelumoHandsetPage::kSlots, "Cannot connect to SMSEngine -1"));
  Screenshot(sheet.get(), "transports-page-bus-gone");

  bus.Start();
  serve(systemd, engine);
  RunPasses(page);
  ExpectSaidBackOnce(SignalRecords(events));
  EXPECT_EQ(SlotsShown(page), running);
  Screenshot(sheet.get(), "transports-page-bus-back");
  sheet.reset();
  EXPECT_EQ(WaitWhileWorking([] { return platform::ui::BackgroundPoll::Running() == 0; }), "");
}

TEST_F(HungServerTest, StatusAndTransportsPagesServeEventsWhileTheServerIsSilentThenShowItsAnswer) {
  InstallService(true);
  AddHandsetTransport();
  Silence(engine::kServerBusName);
  auto sheet = MakeSheet();
  sheet->show();
  CVelumoStatusPage& status = sheet->GetStatusPage();
  ASSERT_TRUE(status.IsPolling());
  EXPECT_TRUE(ServesEventsWhile([&] { return status.IsPolling(); }));
  auto& transports = sheet->GetHandsetPage();
  ASSERT_TRUE(sheet->SetActivePage(&transports));
  ASSERT_TRUE(transports.IsPolling()) << (m_boxes.boxes.empty() ? "" : m_boxes.boxes.back().text);
  EXPECT_TRUE(ServesEventsWhile([&] { return status.IsPolling() && transports.IsPolling(); }));

  EndSilence(engine::kServerBusName);
  FakeEngine engine;
  engine.Script()->incoming = 4;
  using P = CVelumoStatusPage;
  EXPECT_TRUE(WaitFor(
      [&] { return FindControl<QLabel>(&status, P::kIdStateText)->text() == "Running"; }, 20000))
      << FindControl<QLabel>(&status, P::kIdStateText)->text().toStdString();
  EXPECT_TRUE(WaitFor(
      [&] { return FindControl<QLabel>(&status, P::kIdIncomingCount)->text() == "4"; }, 20000));
  // The Transports page's passes go on against the live engine.
  EXPECT_TRUE(WaitFor(
      [&] {
        auto script = engine.Script();
        const auto& calls = script->calls;
        return std::find(calls.begin(), calls.end(), "GetHandsetStatusMessage") != calls.end();
      },
      20000));
}

TEST_F(HungServerTest, EmailPageServesEventsWhileTheGatewayIsSilent) {
  Silence(emailgw::kEmailGatewayBusName);
  auto sheet = MakeSheet();
  sheet->show();
  CVelumoEmailPage& page = sheet->GetEmailPage();
  ASSERT_TRUE(sheet->SetActivePage(&page));
  page.UpdateStatus();
  ASSERT_TRUE(page.IsPolling());
  EXPECT_TRUE(ServesEventsWhile([&] { return page.IsPolling(); }));
  EndSilence(emailgw::kEmailGatewayBusName);
  // The call in flight fails once its peer is gone: "..." as for any gateway that does not answer.
  EXPECT_TRUE(WaitFor([&] { return !page.IsPolling(); }, 20000));
  EXPECT_EQ(FindControl<QLineEdit>(&page, CVelumoEmailPage::kIdIncomingStatus)->text(), "...");
}

TEST_F(HungServerTest, ASheetClosedDuringAPassDropsTheAnswer) {
  InstallService(true);
  Silence(engine::kServerBusName);
  auto sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(sheet->GetStatusPage().IsPolling());
  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetHandsetPage()));
  sheet.reset();
  EXPECT_GT(platform::ui::BackgroundPoll::Running(), 0);
  EndSilence(engine::kServerBusName);
  // The works end and their answers find no page.
  EXPECT_TRUE(WaitFor([] { return platform::ui::BackgroundPoll::Running() == 0; }, 20000));
}

}  // namespace
}  // namespace console::testing
