#pragma once
// Shorter waits for the library's own tests; not installed. They apply to objects made
// afterwards in this process.

#include <cstdint>

#include "client/CVelumoClientCore.h"

namespace velumo::detail {

void SetClientTimingsForTests(const ClientTimings& timings);
void SetListenerPeriodForTests(uint32_t milliseconds);

ClientTimings CurrentClientTimings();
uint32_t CurrentListenerPeriod();

}  // namespace velumo::detail
