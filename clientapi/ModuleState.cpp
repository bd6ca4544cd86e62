// What is one per library: the count of live objects and the waits the tests shorten.
#include <atomic>

#include "clientapi/ComMethod.h"
#include "clientapi/TestHooks.h"
#include "velumo/Registration.h"

namespace velumo {

namespace {
std::atomic<long> g_objects{0};
std::atomic<uint32_t> g_pollMs{ClientTimings{}.pollMs};
std::atomic<uint32_t> g_engineMessageWaitMs{ClientTimings{}.engineMessageWaitMs};
std::atomic<uint32_t> g_listenerPeriodMs{2000};
}  // namespace

namespace detail {

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }

void SetClientTimingsForTests(const ClientTimings& timings) {
  g_pollMs = timings.pollMs;
  g_engineMessageWaitMs = timings.engineMessageWaitMs;
}
void SetListenerPeriodForTests(uint32_t milliseconds) { g_listenerPeriodMs = milliseconds; }

ClientTimings CurrentClientTimings() {
  ClientTimings timings;
  timings.pollMs = g_pollMs;
  timings.engineMessageWaitMs = g_engineMessageWaitMs;
  return timings;
}
uint32_t CurrentListenerPeriod() { return g_listenerPeriodMs; }

}  // namespace detail

HRESULT CanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

}  // namespace velumo
