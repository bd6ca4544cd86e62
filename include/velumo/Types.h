#pragma once
// The enumerations of the client library. Job status, message, notification and source types
// and handsets are the engine's own (their numbers travel between the two unchanged); the
// waits of sends and fetches are the library's.

#include <cstdint>

#include "engine/EngineTypes.h"

namespace velumo {

// Waits in milliseconds: 0 returns at once, -1 waits without limit.
enum EnumWaitTimeout : int32_t {
  wtNoWait = 0,
  wtInfiniteWait = -1,
};

}  // namespace velumo
