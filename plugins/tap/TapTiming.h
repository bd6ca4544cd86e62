#pragma once
// Every fixed wait of the TAP plug-in, in milliseconds, in one setting, so that tests can run
// the dial and the TAP exchange in a fraction of their real time. The defaults are the values
// the plug-in uses in service. Each object takes a copy when it is built: the process-wide
// setting, which is the defaults scaled by the environment variable VELUMO_TAP_TIMING_SCALE when
// it holds a factor between 0 and 1 (tests of whole programs set it; a service never does), or
// what SetTapTiming last set.

#include <cstdint>

namespace plugins::tap {

struct TapTiming {
  // Telephony: the pause after opening a line, the waits for the call request's reply, for
  // the call to connect or go idle, for the drop's reply, for the call to go idle on hang-up,
  // and for the notification thread to stop.
  uint32_t lineOpenPause = 1000;
  uint32_t makeCallReplyWait = 60000;
  uint32_t connectWait = 120000;
  uint32_t dropReplyWait = 30000;
  uint32_t hangUpWait = 60000;
  uint32_t threadStopWait = 10000;
  // TAP: the wait for "ID=" after each wake-up, for the reply to the log-on and to each block,
  // and for the go-ahead.
  uint32_t wakeUpWait = 2000;
  uint32_t replyWait = 30000;
  uint32_t goAheadWait = 30000;

  // Every wait multiplied by `factor` (at least 1 ms each).
  TapTiming Scaled(double factor) const;
};

TapTiming CurrentTapTiming();
void SetTapTiming(const TapTiming& timing);

}  // namespace plugins::tap
