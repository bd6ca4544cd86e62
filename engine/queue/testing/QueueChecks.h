#pragma once
// Test support for servers on one queue table: what a test waits for and what it compares.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueServer.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace engine::queue::testing {

// VELUMO_NOTIFICATION_ROWS, for a longer soak, or `fallback`.
int32_t NotificationRows(int32_t fallback);

// Whether every modem has been listed once (its slot is up).
bool EveryModemListed(const std::vector<std::unique_ptr<tools::modemsim::PtyModem>>& modems);

// The jobs and notification types taken other than once, as "job 7 type 2: 0" lines (at most
// 20); empty when every expected one was taken once and nothing else.
std::string TakenOtherThanOnce(const NotificationApplication::Taken& expected,
                               const NotificationApplication::Taken& taken);

// What a server's state folder holds as its identity on queue databases, once it has made it.
std::string IdentityOf(const ServerProcess& server);

// The tests' wait for work whose pace they do not control, here with a count that moves as
// the work goes (rows settled, messages sent) as its progress.
using tools::testing::WaitForProgress;

}  // namespace engine::queue::testing
