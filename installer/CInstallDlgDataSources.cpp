// The data-source and folder-rights steps of an installer run.
#include <cstdio>
#include <exception>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DatabaseSchema.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CGeneralException.h"
#include "installer/CInstallDlg.h"
#include "installer/FolderRights.h"
#include "installer/OdbcInstaller.h"
#include "platform/com/ComError.h"
#include "platform/paths/Paths.h"

namespace installer {
namespace {

constexpr const char* kNoDescription = "Error Occurred (No description available)";

// Eight digits or as many as needed: 11 gives "0000000b" padded and "b" otherwise. A 32-bit value
// needs at most nine bytes with its terminator, so 16 are enough.
std::string Hex(uint32_t value, bool padded) {
  char text[16];
  std::snprintf(text, sizeof text, padded ? "%08x" : "%x", value);
  return text;
}

std::string DescribeFailure(const std::string& description, HRESULT code) {
  std::string line = description.empty() ? kNoDescription : description;
  // E_FAIL says nothing beyond the text, so it is left out; E_INVALIDARG would add "
  // (0x80070057)".
  if (code != E_FAIL) line += " (0x" + Hex(static_cast<uint32_t>(code), false) + ")";
  return line;
}

// The embedded default's driver settings, as docs/database.md gives them.
OdbcAttributes SqliteAttributes(const std::string& databaseFile) {
  return {{"Database", databaseFile}, {"JournalMode", "WAL"}, {"SyncPragma", "NORMAL"},
          {"Timeout", "10000"},       {"BigInt", "1"},        {"LongNames", "0"},
          {"ShortNames", "0"},        {"NoWCHAR", "1"}};
}

}  // namespace

std::string CInstallDlg::UnwrittenDataSource(const std::string& name) const {
  // A problem with the file itself is the more exact reason, so it is asked for first; the general
  // text names the data source and driver.
  const std::string problem = SystemDataSourceFileProblem();
  if (!problem.empty()) return problem;
  return "the data source " + name + " for the driver " + m_settings.odbcDriver +
         " could not be written";
}

// Works on both data sources in Install and Uninstall and on none in PrepareInstall. The main one
// alone decides the result; the log one is tried even after the main one failed.
bool CInstallDlg::SetupDataSources() {
  WriteInstallLog("SetupDataSources: Entry");
  bool result = true;
  if (m_mode == static_cast<int>(InstallMode::Install) ||
      m_mode == static_cast<int>(InstallMode::Uninstall)) {
    const bool install = m_mode == static_cast<int>(InstallMode::Install);
    ShowProgress(install ? "Setting up ODBC Data Sources..." : "Removing ODBC Data Sources...");
    if (install && !platform::paths::EnsureDir(m_databaseFolder))
      WriteInstallLog("SetupDataSources: could not create " + m_databaseFolder);
    result = SetupDataSource(kMainDataSource, m_databaseFolder + "/Velumo.db", true);
    // m_lastFailure must be read here, as the next SetupDataSource call clears it.
    if (!result) {
      ShowMessageBox("Velumo Setup", std::string("Unable to setup ODBC Data Source ") +
                                         kMainDataSource + " (" + m_lastFailure + ")");
    }
    // Neither a false result nor an exception from the log data source may change the outcome for
    // the main one.
    try {
      (void)SetupDataSource(kLogDataSource, m_databaseFolder + "/VelumoLog.db", false);
    } catch (...) {
    }
  }
  WriteInstallLog("SetupDataSources: Exit");
  return result;
}

// Writes and test-opens, or removes, one data source. Exceptions from that work end as false with
// the reason in m_lastFailure, and the exit line is still logged. Uninstall uses databaseFile for
// the log lines only, so the file stays on disk.
bool CInstallDlg::SetupDataSource(const std::string& name, const std::string& databaseFile,
                                  bool withTables) {
  WriteInstallLog("SetupDataSource: Entry (" + name + "," + databaseFile + ")");
  bool result = true;
  m_lastFailure.clear();
  // Shared by the handlers below, so that the log and the caller's message box give the same
  // reason.
  auto failed = [&](const std::string& line) {
    WriteInstallLog(line);
    m_lastFailure = line;
    result = false;
  };
  try {
    if (m_mode == static_cast<int>(InstallMode::Install)) {
      if (!WriteSystemDataSource(name, m_settings.odbcDriver, SqliteAttributes(databaseFile))) {
        OdbcInstallerError error = LastOdbcInstallerError();
        // unixODBC refuses some writes (an unknown driver, no odbc.ini, one this user may not
        // write) without an error record.
        if (error.message.empty()) error.message = UnwrittenDataSource(name);
        WriteInstallLog("SQLInstallerError=0x" + Hex(error.code, true) + ",'" + error.message +
                        "'");
        WriteInstallLog("Unable to setup ODBC Data Source ( " + error.message + " )");
        // Only the bare message is kept, because SetupDataSources puts its own wording around it.
        m_lastFailure = error.message;
        result = false;
      } else {
        // The check that the data source opens, with an empty user name and password passed
        // as themselves; the main one also gets the shared tables.
        CDBConnectionDispensor dispensor;
        dispensor.SetConnectionParameters(name, "", "");
        (void)dispensor.GetConnection();
        // Runs on repeated installs too, so the schema must leave existing tables and their rows
        // alone. If it throws, the data source just written stays.
        if (withTables) ApplySchema(dispensor);
        dispensor.CloseConnection();
      }
    } else if (m_mode == static_cast<int>(InstallMode::Uninstall)) {
      (void)RemoveSystemDataSource(name);  // one that is not there is no failure
    }
  } catch (const CGeneralException& e) {
    // The two kinds that carry an HRESULT come before std::exception, so that their code gets into
    // the line.
    failed(DescribeFailure(e.GetDescription(), e.GetCode()));
  } catch (const platform::com::ComError& e) {
    failed(DescribeFailure(e.Description(), e.Error()));
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("Unrecognised Exception occurred");
  }
  WriteInstallLog("SetupDataSource: Exit (" + name + "," + databaseFile + ")");
  return result;
}

// Has to follow SetupDataSources, which makes the folder whose rights are set here. A refused
// grant is only logged.
bool CInstallDlg::SetupDirectorySecurity() {
  WriteInstallLog("SetupDirectorySecurity: Entry");
  if (m_mode == static_cast<int>(InstallMode::Install) &&
      !GrantFolderAccess(m_databaseFolder, m_settings.accessGroup)) {
    // The step never fails the run, but a folder the programs cannot use should be told.
    WriteInstallLog("SetupDirectorySecurity: could not give the group " + m_settings.accessGroup +
                    " access to " + m_databaseFolder);
  }
  WriteInstallLog("SetupDirectorySecurity: Exit");
  return true;
}

}  // namespace installer
