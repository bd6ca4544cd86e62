#include "tools/testbus/BusEnvironment.h"

namespace {
// Registered before main() runs; GoogleTest sets it up before the first test.
testing::Environment* const g_busEnvironment =
    testing::AddGlobalTestEnvironment(new tools::testbus::BusEnvironment);
}  // namespace
