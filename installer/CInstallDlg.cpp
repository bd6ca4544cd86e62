/*
 * Carries out one installer run for a mode given as a number: unregister the service programs, set
 * up or remove the ODBC data sources, then give a group rights on the database folder.
 * RunInstallSteps calls the three steps in that order and goes on only while the earlier ones
 * succeed. The steps test m_mode themselves, so one without work still logs its entry and exit and
 * counts as success. Failures reach the caller as 0, as install log lines and, for some, as
 * message boxes.
 */
#include "installer/CInstallDlg.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "foundation/log/CLogFile.h"
#include "installer/RunProgram.h"
#include "platform/paths/Paths.h"
#include "version/ProductVersion.h"

namespace installer {
namespace {

// asctime's text without its line break.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];  // asctime_r's documented size is 26
  if (asctime_r(&local, text) == nullptr) return std::string();
  std::string result = text;
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

}  // namespace

// A number outside the three modes matches no step's test either: such a run logs UNKNOWN, does no
// work and returns 1.
const char* InstallModeText(int mode) {
  switch (mode) {
    case static_cast<int>(InstallMode::PrepareInstall):
      return "PrepareInstall";
    case static_cast<int>(InstallMode::Install):
      return "Install";
    case static_cast<int>(InstallMode::Uninstall):
      return "Uninstall";
    default:
      return "UNKNOWN";
  }
}

// Trailing slashes go so that a program path is joined with one slash: "/opt/velumo//" becomes
// "/opt/velumo", while "/" alone is kept.
CInstallDlg::CInstallDlg(int mode, std::string installFolder, InstallSettings settings)
    : m_mode(mode), m_installFolder(std::move(installFolder)), m_settings(std::move(settings)) {
  while (m_installFolder.size() > 1 && m_installFolder.back() == '/') m_installFolder.pop_back();
  m_databaseFolder = m_settings.databaseFolder.empty() ? platform::paths::StateDir() + "/database"
                                                       : m_settings.databaseFolder;
  m_logPath = m_settings.logPath.empty() ? platform::paths::LogDir() + "/InstallLog.txt"
                                         : m_settings.logPath;
}

void CInstallDlg::WriteInstallLog(const std::string& text) {
  // Opened and closed for every line; a folder that is missing is made first.
  const size_t slash = m_logPath.rfind('/');
  if (slash != std::string::npos && slash > 0)
    (void)platform::paths::EnsureDir(m_logPath.substr(0, slash));
  CLogFile log(m_logPath);
  // Write answers 0 when the line was not written; the flag keeps a run of many failed lines to
  // one box.
  if (CLogFile::Write(&log, text) == 0 && !m_logRefused) {
    // Its steps' failures are still told as message boxes, which is all a caller sees now.
    m_logRefused = true;
    ShowMessageBox("Velumo Setup", "The install log " + m_logPath + " cannot be written");
  }
}

void CInstallDlg::ShowProgress(const std::string& text) {
  std::ostream& out = m_settings.progress != nullptr ? *m_settings.progress : std::cout;
  // endl flushes, so the text shows before a step that may wait for a program.
  out << text << std::endl;
}

void CInstallDlg::ShowMessageBox(const std::string& caption, const std::string& text) {
  if (m_settings.messageBox) {
    m_settings.messageBox(caption, text);
  } else {
    std::cerr << (caption.empty() ? std::string() : caption + ": ") << text << std::endl;
  }
}

int CInstallDlg::RunInstallSteps() {
  WriteInstallLog(std::string("Install DLL started Velumo V") + kVelumoVersion + " (" +
                  InstallModeText(m_mode) + ") at " + LocalTimeText());
  int result = 0;
  // The && leaves the data sources untouched when a service program could not be started; the
  // folder step's result is dropped and cannot fail the run.
  if (UninstallService() && SetupDataSources()) {
    (void)SetupDirectorySecurity();
    result = 1;
  }
  WriteInstallLog(std::string("Install DLL ended (") + InstallModeText(m_mode) + ")");
  return result;
}

bool CInstallDlg::UninstallService() {
  WriteInstallLog("UninstallService: Entry");
  bool result = true;
  const bool unregisters = m_mode == static_cast<int>(InstallMode::PrepareInstall) ||
                           m_mode == static_cast<int>(InstallMode::Uninstall);
  // An empty folder would turn the programs into paths directly under "/", so the step is skipped
  // and succeeds.
  if (unregisters && !m_installFolder.empty()) {
    ShowProgress(m_mode == static_cast<int>(InstallMode::PrepareInstall)
                     ? "Checking for exiting Velumo Service..."
                     : "Removing Velumo Service...");
    for (const std::string& program : m_settings.servicePrograms) {
      if (!InvokeUninstallService(m_installFolder + "/" + program)) {
        result = false;
        break;
      }
    }
  }
  WriteInstallLog("UninstallService: Exit");
  return result;
}

// Answers whether the run may go on, not whether the program unregistered: a timeout or a non-zero
// exit code is logged and still gives true, while a program that cannot be started gives false and
// ends the loop in UninstallService. Only PrepareInstall accepts a missing file; in Uninstall it
// counts as a program that cannot be started.
bool CInstallDlg::InvokeUninstallService(const std::string& programPath) {
  WriteInstallLog("InvokeUninstallService: Entry");
  bool started = false;
  if (m_mode == static_cast<int>(InstallMode::PrepareInstall) &&
      access(programPath.c_str(), F_OK) != 0) {
    // Nothing installed yet (a first install): nothing to unregister.
    WriteInstallLog("InvokeUninstallService: " + programPath + " is not installed");
    started = true;
  } else {
    ProgramRun run =
        RunProgramAndWait(programPath, {"/UnregServer"}, m_settings.unregisterTimeoutMs);
    started = run.started;
    if (!run.started) {
      WriteInstallLog("InvokeUninstallService: could not start " + programPath + " (" + run.error +
                      ")");
      // The run ends here, preparing as well as removing: the caller learns which and why.
      ShowMessageBox("", "Could not stop Velumo service (" + programPath + "): " + run.error);
    } else if (!run.ended) {
      WriteInstallLog("InvokeUninstallService: " + programPath + " did not end within " +
                      std::to_string(m_settings.unregisterTimeoutMs) + " ms");
    } else if (run.exitCode != 0) {
      WriteInstallLog("InvokeUninstallService: " + programPath + " /UnregServer exited with " +
                      std::to_string(run.exitCode));
    }
  }
  WriteInstallLog("InvokeUninstallService: Exit");
  return started;
}

}  // namespace installer
