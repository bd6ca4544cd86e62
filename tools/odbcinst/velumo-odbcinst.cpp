// velumo-odbcinst: registers ODBC drivers and system data sources through the odbcinst API,
// so that no ini file is ever edited by hand. ODBCSYSINI chooses the folder that receives
// odbcinst.ini and odbc.ini (tests point it at a private folder).
//
//   velumo-odbcinst driver <name> <library> [key=value ...]
//   velumo-odbcinst dsn <name> <driver name> [key=value ...]
//   velumo-odbcinst remove-dsn <name>
//
// Exit status 0 on success, 1 on an installer error (its text goes to stderr), 2 on bad usage.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "installer/OdbcInstaller.h"

namespace {

// `dataSource`: a write of the data-source file, which unixODBC refuses without an error record
// when it cannot write the file.
int InstallerFailure(const char* what, bool dataSource = false) {
  installer::OdbcInstallerError error = installer::LastOdbcInstallerError();
  if (error.message.empty() && dataSource) error.message = installer::SystemDataSourceFileProblem();
  std::fprintf(stderr, "velumo-odbcinst: %s failed: %s (installer error %u)\n", what,
               error.message.c_str(), static_cast<unsigned>(error.code));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  installer::OdbcAttributes attributes;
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
  if (command == "driver") {
    return installer::InstallOdbcDriver(argv[2], argv[3], attributes)
               ? 0
               : InstallerFailure("SQLInstallDriverEx");
  }
  if (command == "dsn") {
    return installer::WriteSystemDataSource(argv[2], argv[3], attributes)
               ? 0
               : InstallerFailure("SQLWriteDSNToIni", true);
  }
  if (command == "remove-dsn") {
    return installer::RemoveSystemDataSource(argv[2])
               ? 0
               : InstallerFailure("SQLRemoveDSNFromIni", true);
  }
  return Usage();
}
