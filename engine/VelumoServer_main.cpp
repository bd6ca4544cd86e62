// VelumoServer: the SMS server, serving the engine on the system bus (see ServerHost.h).

#include "engine/ServerHost.h"
#include "engine/transports/BuiltInTransports.h"

int main(int argc, char** argv) {
  engine::RegisterBuiltInTransports();
  return engine::RunVelumoServer(argc, argv, {});
}
