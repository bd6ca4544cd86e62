#pragma once
// A private dbus-daemon for tests and the demo, run with the tree's bus.conf (the system bus's
// policy plus the services' own policy file). Start points DBUS_SYSTEM_BUS_ADDRESS at it, so
// that everything that opens "the system bus" in this process and its children uses it; Stop
// ends the daemon and restores the variable. The user who starts it may own any name and call
// anything on it; other users get the system-bus policy.
// Its service folder is platform::paths::BusServiceDir() as VELUMO_HOME sets it at Start: a
// call to a name nobody owns starts the program of that name's activation file there, with
// the environment of Start (DBUS_SYSTEM_BUS_ADDRESS pointing at this bus).
//
// Not thread-safe: start and stop it from one thread, before and after the code under test.

#include <sys/types.h>
#include <string>

namespace tools::testbus {

class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Throws std::runtime_error naming the step that failed (no dbus-daemon, a refused config).
  void Start();
  // Ends the daemon (SIGTERM, then waits) and removes its folder; harmless when not started.
  void Stop();
  // Ends the daemon at once (SIGKILL), as a crash does, keeping its folder and address: the
  // next Start listens on the same socket again, as a restarted system bus does.
  void Kill();

  bool Running() const { return m_pid > 0; }
  const std::string& Address() const { return m_address; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::string m_dir;
  std::string m_address;
  bool m_hadAddress = false;
  std::string m_previousAddress;
};

// The folder of the tree's bus.conf (compiled in).
std::string ConfigFile();

}  // namespace tools::testbus
