#pragma once
// A test's wait for work whose pace it does not control: it lasts as long as the work makes
// progress, and ends only once the work is done or has made none for a bound.

#include <cstdint>
#include <functional>

namespace tools::testbus {

// Waits until `done` holds, however long that takes while `progress` (a measure that grows
// while the work runs, such as a thread's processor time) keeps changing; gives up once it has
// not changed for stallMs. `pause` waits a little between looks (a sleep, or serving events).
// True when done.
bool WaitOnProgress(const std::function<bool()>& done, const std::function<int64_t()>& progress,
                    int stallMs, const std::function<void()>& pause);

}  // namespace tools::testbus
