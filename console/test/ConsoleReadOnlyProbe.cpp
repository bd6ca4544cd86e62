// Run by console_test as a user who may not write the store: opens the sheet in advanced mode
// as velumo-console does and prints every check that failed, one a line; the exit code is
// their number. The test's engine reports Running with two outgoing and three incoming messages,
// but the bus refuses it to this user (outside the groups velumo and velumoadm): the page shows
// no state and no counts, and the refusal that names the group to join.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iostream>

#include "console/CVelumoAdvancedPage.h"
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

int main() {
  platform::ui::testing::TestApplication();
  platform::ui::testing::RecordedBoxes boxes;
  CVelumoPropSheet sheet;
  Check(sheet.Initialise(), "Initialise failed");
  sheet.OnInitDialog();
  sheet.show();
  Check(sheet.IsReadOnly(), "the sheet is not read-only");
  Check(sheet.IsAdvancedMode(), "not in advanced mode");

  using S = CVelumoStatusPage;
  CVelumoStatusPage& status = sheet.GetStatusPage();
  // The first pass (started when the page was built) to its answer.
  Check(platform::ui::testing::WaitFor([&] { return !status.IsPolling(); }),
        "the status pass never ended");
  const QString state = FindControl<QLabel>(&status, S::kIdStateText)->text();
  Check(state == "Cannot connect to SMSEngine", "state " + state.toStdString());
  Check(FindControl<QLabel>(&status, S::kIdIncomingCount)->text() != "3", "an incoming count");
  Check(boxes.boxes.size() == 1 &&
            boxes.boxes[0].text.find("add the user to the group velumo") != std::string::npos,
        "the engine's refusal was not shown");
  boxes.boxes.clear();
  for (auto [id, name] : {std::pair{S::kIdStart, "Start"},
                          {S::kIdStop, "Stop"},
                          {S::kIdPurgeOutgoing, "Purge outgoing"},
                          {S::kIdPurgeIncoming, "Purge incoming"}})
    CheckDisabled(&status, id, name);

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
