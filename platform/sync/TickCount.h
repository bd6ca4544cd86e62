#pragma once
// The machine's millisecond tick counter: 32 bits, wrapping after about 49.7 days, as
// GetTickCount. Taken from CLOCK_MONOTONIC, so changes of the wall clock do not move it.

#include <cstdint>

namespace platform::sync {

uint32_t GetTickCount();

}  // namespace platform::sync
