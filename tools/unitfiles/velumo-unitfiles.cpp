// velumo-unitfiles: writes the systemd units of the service programs, as -Service would
// install them, for the Debian package (build time only).
//
//   velumo-unitfiles BINDIR OUTDIR
//
// BINDIR is where the package puts the programs (/usr/bin); one <unit>.service per service
// goes into OUTDIR. Exit code 0, 1 when a file cannot be written, 2 for a usage error.

#include <cstdio>
#include <fstream>
#include <string>

#include "broker/CoreServicesHost.h"
#include "emailgw/service/EmailHost.h"
#include "engine/ServerHost.h"
#include "foundation/service/CServiceHostModule.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velumo-unitfiles BINDIR OUTDIR\n");
    return 2;
  }
  const std::string bindir = argv[1];
  const std::string outdir = argv[2];
  for (const ServiceHostSettings& settings :
       {broker::CoreServicesHostSettings(), engine::VelumoServerHostSettings(),
        emailgw::VelumoEmailHostSettings()}) {
    const std::string path = outdir + "/" + settings.unitName;
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file << platform::service::UnitFileText(
        CServiceHostModule::UnitDefinition(settings, bindir + "/" + settings.programName));
    file.close();
    if (!file) {
      std::fprintf(stderr, "velumo-unitfiles: could not write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
