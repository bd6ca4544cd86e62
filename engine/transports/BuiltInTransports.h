#pragma once
// Registers the transports built into VelumoServer with the transport factory: the AT
// transport of gsm/transport for "Handset" and "GSM Modem". Called once, before the engine
// starts.

namespace engine {

void RegisterBuiltInTransports();

}  // namespace engine
