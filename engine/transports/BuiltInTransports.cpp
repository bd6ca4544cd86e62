/*
 * Hands the registration on to the AT transport's own function.
 */
#include "engine/transports/BuiltInTransports.h"

#include "gsm/transport/ATTransportKind.h"

namespace engine {

void RegisterBuiltInTransports() { gsm::RegisterATTransport(); }

}  // namespace engine
