// velumo-odbcinst: registers ODBC drivers and system data sources through the odbcinst API,
// so that no ini file is ever edited by hand. ODBCSYSINI chooses the folder that receives
// odbcinst.ini and odbc.ini (tests point it at a private folder).
//
//   velumo-odbcinst driver <name> <library> [key=value ...]
//   velumo-odbcinst dsn <name> <driver name> [key=value ...]
//   velumo-odbcinst remove-dsn <name>
//
// Exit status 0 on success, 1 on an installer error (its text goes to stderr), 2 on bad usage.

#include <odbcinst.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int InstallerFailure(const char* what) {
  DWORD code = 0;
  char message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
  WORD length = 0;
  std::fprintf(stderr, "velumo-odbcinst: %s failed", what);
  for (WORD i = 1; i <= 8; ++i) {
    if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
    std::fprintf(stderr, "%s %s (installer error %u)", i == 1 ? ":" : ";", message,
                 static_cast<unsigned>(code));
  }
  std::fprintf(stderr, "\n");
  return 1;
}

bool SplitPair(const char* arg, std::pair<std::string, std::string>& out) {
  const char* eq = std::strchr(arg, '=');
  if (eq == nullptr || eq == arg) return false;
  out = {std::string(arg, eq), std::string(eq + 1)};
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: velumo-odbcinst driver <name> <library> [key=value ...]\n"
               "       velumo-odbcinst dsn <name> <driver name> [key=value ...]\n"
               "       velumo-odbcinst remove-dsn <name>\n");
  return 2;
}

int InstallDriver(const std::string& name, const std::string& library,
                  const std::vector<std::pair<std::string, std::string>>& attributes) {
  // The driver description is a list of NUL-terminated strings ended by an empty one.
  std::string spec = name;
  spec.push_back('\0');
  spec += "Driver=" + library;
  spec.push_back('\0');
  for (const auto& [key, value] : attributes) {
    spec += key + "=" + value;
    spec.push_back('\0');
  }
  spec.push_back('\0');
  char path[4096] = {};
  WORD pathLength = 0;
  DWORD usage = 0;
  if (!SQLInstallDriverEx(spec.data(), nullptr, path, sizeof path, &pathLength,
                          ODBC_INSTALL_COMPLETE, &usage)) {
    return InstallerFailure("SQLInstallDriverEx");
  }
  return 0;
}

int WriteDataSource(const std::string& name, const std::string& driver,
                    const std::vector<std::pair<std::string, std::string>>& attributes) {
  if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) return InstallerFailure("SQLSetConfigMode");
  if (!SQLWriteDSNToIni(name.c_str(), driver.c_str())) return InstallerFailure("SQLWriteDSNToIni");
  for (const auto& [key, value] : attributes) {
    if (!SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini")) {
      return InstallerFailure("SQLWritePrivateProfileString");
    }
  }
  return 0;
}

int RemoveDataSource(const std::string& name) {
  if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) return InstallerFailure("SQLSetConfigMode");
  if (!SQLRemoveDSNFromIni(name.c_str())) return InstallerFailure("SQLRemoveDSNFromIni");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::vector<std::pair<std::string, std::string>> attributes;
  const int firstAttribute = command == "remove-dsn" ? 3 : 4;
  if (command != "remove-dsn" && argc < 4) return Usage();
  for (int i = firstAttribute; i < argc; ++i) {
    std::pair<std::string, std::string> pair;
    if (!SplitPair(argv[i], pair)) {
      std::fprintf(stderr, "velumo-odbcinst: not key=value: %s\n", argv[i]);
      return 2;
    }
    attributes.push_back(std::move(pair));
  }
  if (command == "driver") return InstallDriver(argv[2], argv[3], attributes);
  if (command == "dsn") return WriteDataSource(argv[2], argv[3], attributes);
  if (command == "remove-dsn") return RemoveDataSource(argv[2]);
  return Usage();
}
