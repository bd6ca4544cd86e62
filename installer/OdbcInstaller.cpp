#include "installer/OdbcInstaller.h"

#include <odbcinst.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// unixODBC's own answer where its system ini files are (ODBCSYSINI or its configured folder).
// Declared here: its header, odbcinstext.h, needs headers the development package lacks.
extern "C" char* odbcinst_system_file_path(char* buffer);

namespace installer {

std::string SystemDataSourceFile() {
  std::vector<char> folder(FILENAME_MAX + 1);
  // It may answer a buffer of its own rather than the one given.
  const char* path = odbcinst_system_file_path(folder.data());
  return std::string(path ? path : "") + "/odbc.ini";
}

std::string SystemDataSourceFileProblem() {
  const std::string file = SystemDataSourceFile();
  if (access(file.c_str(), F_OK) != 0)
    return "the file of the system data sources " + file + " does not exist";
  if (access(file.c_str(), W_OK) != 0) {
    return "the file of the system data sources " + file + " cannot be written (" +
           std::strerror(errno) + ")";
  }
  return std::string();
}

bool InstallOdbcDriver(const std::string& name, const std::string& library,
                       const OdbcAttributes& attributes) {
  // The driver description is a list of NUL-terminated texts ended by an empty one.
  std::string spec = name;
  spec.push_back('\0');
  spec += "Driver=" + library;
  spec.push_back('\0');
  for (const auto& [key, value] : attributes) {
    spec += key + "=" + value;
    spec.push_back('\0');
  }
  spec.push_back('\0');
  std::vector<char> path(4096);
  WORD pathLength = 0;
  DWORD usage = 0;
  return SQLInstallDriverEx(spec.data(), nullptr, path.data(), static_cast<WORD>(path.size()),
                            &pathLength, ODBC_INSTALL_COMPLETE, &usage) != 0;
}

bool WriteSystemDataSource(const std::string& name, const std::string& driver,
                           const OdbcAttributes& attributes) {
  if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) return false;
  bool ok = SQLWriteDSNToIni(name.c_str(), driver.c_str()) != 0;
  for (const auto& [key, value] : attributes) {
    if (!ok) break;
    ok = SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini") != 0;
  }
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return ok;
}

bool RemoveSystemDataSource(const std::string& name) {
  if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) return false;
  bool ok = SQLRemoveDSNFromIni(name.c_str()) != 0;
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return ok;
}

OdbcInstallerError LastOdbcInstallerError() {
  OdbcInstallerError error;
  for (WORD i = 1; i <= 8; ++i) {
    DWORD code = 0;
    std::vector<char> message(SQL_MAX_MESSAGE_LENGTH + 1);
    WORD length = 0;
    RETCODE rc =
        SQLInstallerError(i, &code, message.data(), static_cast<WORD>(message.size()), &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (length >= message.size()) {  // the text was cut: ask again with room for all of it
      message.resize(length + 1u);
      SQLInstallerError(i, &code, message.data(), static_cast<WORD>(message.size()), &length);
    }
    if (i == 1) error.code = static_cast<uint32_t>(code);
    if (!error.message.empty()) error.message += "; ";
    error.message += message.data();
  }
  return error;
}

}  // namespace installer
