#pragma once
// Registers the transports built into VelumoServer with the transport factory: the AT
// transport for "Handset" and "GSM Modem" when the tree has it. Called once, before the engine
// starts.

namespace engine {

void RegisterBuiltInTransports();

}  // namespace engine
