#pragma once
// Whether a name on the bus in DBUS_SYSTEM_BUS_ADDRESS had an owner, or none, at any time since
// the watch began. Made before the program that takes the name starts, it sees an owner that
// comes and goes at once (a server that ends when idle 50 ms after it starts): the bus tells it
// every change, and what was seen stays seen. A wait that begins after the name came and went
// cannot learn of it; that is why the watch is made first.
//
// Threads: one thread makes, waits on and destroys a watch.

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tools::testbus {

class BusNameWatch {
 public:
  // Listens to the name's changes and reads its owner now; once this returns, no change of
  // the name goes unseen. A bus that cannot be reached makes every wait fail.
  explicit BusNameWatch(const std::string& name);
  ~BusNameWatch();
  BusNameWatch(const BusNameWatch&) = delete;
  BusNameWatch& operator=(const BusNameWatch&) = delete;

  // Waits until the name had an owner since the watch began (tools::testing::WaitForProgress:
  // the test's own work is the progress, stallMs its bound).
  ::testing::AssertionResult WaitForOwner(int stallMs);
  // Waits until the name had no owner since the watch began, as above.
  ::testing::AssertionResult WaitForNoOwner(int stallMs);
  // Whether the name had an owner since the watch began, once the bus's news of a fixed time
  // are in: for a test that shows that no owner came, or a look within another wait.
  bool SawOwnerWithin(int milliseconds);

  struct State;  // what the bus told, kept where its callbacks find it

 private:
  ::testing::AssertionResult WaitFor(bool owner, int stallMs);
  bool SawWithin(bool owner, int milliseconds);
  std::unique_ptr<State> m_state;
};

}  // namespace tools::testbus
