/*
 * Runs one job on a database connection opened just for it, and turns an exception from any step
 * into an error box.
 */
#include "console/DataSourceActions.h"

#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/ConsoleTables.h"
#include "platform/ui/MessageBoxes.h"

namespace console {

void RunOnDataSource(QWidget* owner, const std::string& dsn, const std::string& user,
                     const std::string& password,
                     const std::function<void(platform::db::Connection&)>& work,
                     const std::string& done) {
  try {
    auto connection = OpenDataSource(dsn, user, password);
    if (work) work(*connection);
    // Closed before success is announced, so a failing Close shows the error box instead.
    connection->Close();
    platform::ui::ShowMessage(owner, done, kConsoleTitle);
  } catch (...) {
    ShowCurrentError("");
  }
}

}  // namespace console
