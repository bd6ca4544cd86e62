// VelumoServer: the SMS server. Serves the engine on the system bus until it is told to stop.

#include "engine/ServerHost.h"
#include "gsm/transport/ATTransportKind.h"

int main() {
  gsm::RegisterATTransport();
  return engine::RunVelumoServer({});
}
