// A tree without the GSM transport: "Handset" and "GSM Modem" slots then fail with the
// factory's "not available in this build".
#include "engine/transports/BuiltInTransports.h"

namespace engine {

void RegisterBuiltInTransports() {}

}  // namespace engine
