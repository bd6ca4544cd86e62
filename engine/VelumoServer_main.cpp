// VelumoServer: the SMS server. Serves the engine on the system bus until it is told to stop.

#include "engine/ServerHost.h"

int main() { return engine::RunVelumoServer({}); }
