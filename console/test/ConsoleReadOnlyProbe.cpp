// Run by console_test as a user who may not write the store: opens the sheet in advanced mode
// as velumo-console does and prints every check that failed, one a line; the exit code is
// their number. The test's engine reports Running with two outgoing and three incoming messages,
// but the bus refuses it to this user (outside the groups velumo and velumoadm): the sheet says
// that it is read-only and who may change and send; the Status page shows the service's state,
// which everyone may read, and the refusal that names the group to join, without a box; the
// Transports page's rows and the Email page's processor states (the test owns the gateway's
// name) say that the server refused. With a folder as its argument it saves
// pictures of the Status and Transports pages there.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iostream>

#include "console/CVelumoAdvancedPage.h"
#include "console/CVelumoEmailPage.h"
#include "console/ConsoleStrings.h"
#include "console/CVelumoHandsetPage.h"
#include "console/CVelumoPropSheet.h"
#include "console/CVelumoScriptsPage.h"
#include "console/CVelumoStatusPage.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"

namespace {

using platform::ui::FindControl;

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++g_failures;
  std::cout << what << "\n";
}

void CheckDisabled(QWidget* page, int id, const std::string& what) {
  auto* control = FindControl<QWidget>(page, id);
  Check(control && !control->isEnabled(), what + " is enabled");
}

}  // namespace

int main(int argc, char** argv) {
  platform::ui::testing::TestApplication();
  platform::ui::testing::RecordedBoxes boxes;
  const std::string pictures = argc > 1 ? argv[1] : "";
  CVelumoPropSheet sheet;
  Check(sheet.Initialise(), "Initialise failed");
  sheet.OnInitDialog();
  sheet.show();
  Check(sheet.IsReadOnly(), "the sheet is not read-only");
  Check(sheet.IsAdvancedMode(), "not in advanced mode");
  auto* notice = sheet.findChild<QLabel*>("notice");
  Check(notice && notice->isVisible() && notice->text().toStdString() ==
                                             CVelumoPropSheet::ReadOnlyNotice(),
        "no read-only notice");

  using S = CVelumoStatusPage;
  CVelumoStatusPage& status = sheet.GetStatusPage();
  // The first pass (started when the page was built) to its answer.
  Check(platform::ui::testing::WaitFor([&] { return !status.IsPolling(); }),
        "the status pass never ended");
  const QString state = FindControl<QLabel>(&status, S::kIdStateText)->text();
  Check(state == "Service running", "state " + state.toStdString());
  const QString message = FindControl<QLabel>(&status, S::kIdMessageText)->text();
  Check(message.startsWith("Access denied") && message.contains("add the user to the group velumo"),
        "message " + message.toStdString());
  Check(FindControl<QLabel>(&status, S::kIdIncomingCount)->text() == "-", "an incoming count");
  for (auto [id, name] : {std::pair{S::kIdStart, "Start"},
                          {S::kIdStop, "Stop"},
                          {S::kIdPurgeOutgoing, "Purge outgoing"},
                          {S::kIdPurgeIncoming, "Purge incoming"}})
    CheckDisabled(&status, id, name);
  // Further passes say nothing either.
  status.UpdateStatus();
  Check(platform::ui::testing::WaitFor([&] { return !status.IsPolling(); }),
        "the second status pass never ended");
  if (!pictures.empty()) platform::ui::testing::SaveScreenshotIn(&sheet, pictures, "readonly-status");

  CVelumoHandsetPage& transports = sheet.GetHandsetPage();
  Check(sheet.SetActivePage(&transports), "the Transports page cannot be shown");
  Check(platform::ui::testing::WaitFor([&] {
          auto* row = FindControl<QLineEdit>(&transports, CVelumoHandsetPage::kIdStatus[0]);
          return row && row->text() == "Access denied (group velumo)";
        }),
        "slot 1 does not say that the server refused: " +
            FindControl<QLineEdit>(&transports, CVelumoHandsetPage::kIdStatus[0])
                ->text()
                .toStdString());
  if (!pictures.empty())
    platform::ui::testing::SaveScreenshotIn(&sheet, pictures, "readonly-transports");

  CVelumoEmailPage& email = sheet.GetEmailPage();
  Check(sheet.SetActivePage(&email), "the Email page cannot be shown");
  Check(platform::ui::testing::WaitFor([&] { return !email.IsPolling(); }, 20000),
        "the Email page's pass never ended");
  email.UpdateStatus();
  Check(platform::ui::testing::WaitFor([&] {
          auto* state = FindControl<QLineEdit>(&email, CVelumoEmailPage::kIdOutgoingStatus);
          return state && state->text() == kStatusRefusedText;
        }),
        "the Email page does not say that the gateway refused: " +
            FindControl<QLineEdit>(&email, CVelumoEmailPage::kIdOutgoingStatus)->text().toStdString());

  using A = CVelumoAdvancedPage;
  CVelumoAdvancedPage& advanced = sheet.GetAdvancedPage();
  Check(sheet.SetActivePage(&advanced), "the Advanced page cannot be shown");
  Check(FindControl<QCheckBox>(&advanced, A::kIdUseDeliveryReports)->isChecked(),
        "UseDeliveryReports not shown");
  for (int id : {A::kIdUseDeliveryReports, A::kIdGenDeliveryReports, A::kIdGenFailureReports,
                 A::kIdGenSentNotifications, A::kIdGenSendFailureNotifications})
    CheckDisabled(&advanced, id, "advanced switch " + std::to_string(id));

  using C = CVelumoScriptsPage;
  CVelumoScriptsPage& scripts = sheet.GetScriptsPage();
  Check(sheet.SetActivePage(&scripts), "the Scripts page cannot be shown");
  Check(FindControl<QLineEdit>(&scripts, C::kIdIncomingScript)->text() == "/opt/in.sh",
        "IncomingSMSScript not shown");
  for (int id : {C::kIdUseIncoming, C::kIdIncomingScript, C::kIdBrowseIncoming,
                 C::kIdUseNotification, C::kIdNotificationScript, C::kIdBrowseNotification})
    CheckDisabled(&scripts, id, "scripts control " + std::to_string(id));

  // A write attempt would fail here and show its error box, keeping the sheet open.
  Check(sheet.PressApply(), "Apply refused");
  for (const auto& box : boxes.boxes) Check(false, "box: " + box.text);
  return g_failures;
}
