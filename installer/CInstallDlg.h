#pragma once
// One run of the installer actions (InstallActions.h): its mode, installation folder and
// settings, the steps of the mode and the install log. Named after the progress dialog that
// held a run on Windows; its progress texts go to the settings' progress stream.

#include <string>

#include "installer/InstallActions.h"

namespace installer {

class CInstallDlg {
 public:
  CInstallDlg(int mode, std::string installFolder, InstallSettings settings);

  // The steps of the mode: 1 success, 0 failure. Writes the start and end lines.
  int RunInstallSteps();

  bool UninstallService();
  bool InvokeUninstallService(const std::string& programPath);
  // A main data source that fails is told as a message box with its reason.
  bool SetupDataSources();
  bool SetupDataSource(const std::string& name, const std::string& databaseFile, bool withTables);
  bool SetupDirectorySecurity();

  void ShowProgress(const std::string& text);
  // A log that cannot be written is told once, as a message box.
  void WriteInstallLog(const std::string& text);
  void ShowMessageBox(const std::string& caption, const std::string& text);

  const std::string& DatabaseFolder() const { return m_databaseFolder; }

 private:
  int m_mode;
  std::string m_installFolder;
  InstallSettings m_settings;
  std::string m_databaseFolder;
  // Why the installer refused to write a data source when it gave no error record.
  std::string UnwrittenDataSource(const std::string& name) const;

  std::string m_logPath;
  bool m_logRefused = false;  // the install log could not be written (told once)
  std::string m_lastFailure;  // why the last SetupDataSource failed
};

}  // namespace installer
