#pragma once
// The installer actions: what the product's package runs before it replaces the programs
// (InstPrepare), after it has put them in place (InstInstall) and when the product is removed
// (UninstInitialize, then UninstUnInitialize). Each run takes the service programs out of
// their registration, adds or removes the two ODBC system data sources and opens the
// database folder to the group of the programs that use it, in that order, stopping at the
// first step that fails, and appends every step to the install log.
//
// Differs from the Windows installer library it replaces: there is no progress window; the
// progress texts go to the progress stream (standard output of velumo-install) without the
// one-second pause that kept each text on screen, and a message box is a line on standard
// error. The places are the system's (platform/paths): the install log is
// <log dir>/InstallLog.txt and the database folder <state dir>/database. The service programs
// are run with "/UnregServer" and waited for, so that removal goes on only once they have
// unregistered. A program that is not there when preparing a first install is nothing to
// unregister: preparing succeeds.
//
// Results: 1 success, 0 failure. Nothing is thrown. Thread rules: one run at a time per
// process (the ODBC installer's error state is per process).

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace installer {

enum class InstallMode { PrepareInstall = 0, Install = 1, Uninstall = 2 };

// "PrepareInstall", "Install", "Uninstall", or "UNKNOWN" for any other value.
const char* InstallModeText(int mode);

// The main data source (the queue database) and the message-log data source.
inline constexpr const char* kMainDataSource = "Orvani";
inline constexpr const char* kLogDataSource = "OrvaniLog";

struct InstallSettings {
  // The service programs, by file name in the installation folder, in the order they are
  // unregistered.
  std::vector<std::string> servicePrograms{"VelumoServer", "VelumoEmail", "VelumoCoreServices"};
  std::string databaseFolder;          // empty: platform::paths::StateDir() + "/database"
  std::string logPath;                 // empty: platform::paths::LogDir() + "/InstallLog.txt"
  std::string accessGroup = "velumo";  // the group that may read and write the database
  std::string odbcDriver = "SQLite3";  // the ODBC driver of both data sources
  int unregisterTimeoutMs = 60000;     // how long a program may take to unregister
  std::ostream* progress = nullptr;    // nullptr: standard output
  // A message box: caption and text. Empty: "<caption>: <text>" on standard error.
  std::function<void(const std::string& caption, const std::string& text)> messageBox;
};

// The installation folder is the folder of the service programs.
int InstPrepare(const std::string& installFolder, const InstallSettings& settings = {});
int InstInstall(const std::string& installFolder, const InstallSettings& settings = {});
// Finds the installation folder in the configuration value InstalledPath.
int UninstInitialize(const InstallSettings& settings = {});
// Closes a removal: does nothing and answers 0.
int UninstUnInitialize();

}  // namespace installer
