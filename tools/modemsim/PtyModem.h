#pragma once
// The simulated modem on a pseudo-terminal: a serial device that a port can open by the path
// DevicePath() names. A thread of its own moves bytes between the terminal and the modem.
//
// Use in a test:
//   tools::modemsim::PtyModem sim({.simPin = "1234"});
//   port.Open(sim.DevicePath(), ...);
//   sim.With([](Modem& m) { m.StoreMessage("SM", "0791...", 0); });
//   EXPECT_EQ(sim.Submissions().at(0).pduHex, "0011...");
//
// Threads: every member may be called from any thread; With runs its function under the
// modem's lock. Construction fails with std::runtime_error when no pseudo-terminal can be had.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/modemsim/Modem.h"

namespace tools::modemsim {

class PtyModem {
 public:
  explicit PtyModem(ModemConfig config = {});
  ~PtyModem();  // stops the thread and closes the pseudo-terminal
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  // The device to open, such as "/dev/pts/7".
  const std::string& DevicePath() const;
  // Runs `f` on the modem under its lock; output it queues (unsolicited codes) goes out at once.
  void With(const std::function<void(Modem&)>& f);
  // Waits until everything the modem has sent so far (due answers, With's unsolicited codes)
  // is written to the terminal, so that it is pending at the device side.
  void Flush();
  std::vector<Submission> Submissions();
  std::string Transcript();
  std::vector<std::string> CommandLines();
  // While stalled, nothing is read from the terminal, so a writer on the device side blocks
  // once the terminal's buffers are full.
  void SetStalled(bool stalled);
  // The device goes away, as an unplugged USB modem: the pseudo-terminal is closed and reads
  // and writes on the device side fail from now on.
  void Unplug();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tools::modemsim
