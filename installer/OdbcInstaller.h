#pragma once
// The ODBC installer functions (unixODBC odbcinst), in the terms of their callers: register a
// driver, write a system data source, remove one, and read the installer's error. Data sources
// are always written through these functions, never by editing the ini files. ODBCSYSINI
// chooses the folder of odbcinst.ini and odbc.ini (tests point it at a private folder, whose
// files must exist: the installer writes into existing files only).
//
// Attributes are passed as separate name and value pairs; nothing is joined into a connection
// string or a fixed-size buffer. Thread rules: the installer's error is per process; call from
// one thread at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace installer {

using OdbcAttributes = std::vector<std::pair<std::string, std::string>>;

// The installer's error after a failed call: the code of the first error record and the texts
// of all records, joined by "; ".
struct OdbcInstallerError {
  uint32_t code = 0;
  std::string message;
};

// Registers (or updates) the driver <name> with Driver=<library> and the attributes.
[[nodiscard]] bool InstallOdbcDriver(const std::string& name, const std::string& library,
                                     const OdbcAttributes& attributes);
// Writes the system data source <name> for the driver <driver> with the attributes; an
// existing one of that name is replaced.
[[nodiscard]] bool WriteSystemDataSource(const std::string& name, const std::string& driver,
                                         const OdbcAttributes& attributes);
// Removes the system data source <name>; false when it cannot be removed.
[[nodiscard]] bool RemoveSystemDataSource(const std::string& name);
// The file of the system data sources, as the installer finds it ("/etc/odbc.ini").
std::string SystemDataSourceFile();
// Why that file would refuse a write of this process ("the file of the system data sources
// /etc/odbc.ini cannot be written (Permission denied)", or that it does not exist: the
// installer writes into an existing file only); empty when it can be written. unixODBC refuses
// such writes without an error record.
std::string SystemDataSourceFileProblem();
// The error of the last failed call (code 0 and an empty text when the installer has none).
OdbcInstallerError LastOdbcInstallerError();

}  // namespace installer
