#pragma once
// Every fixed pause and time-out of the GSM device layer, in milliseconds, in one setting, so
// that tests can run the device dialogue in a fraction of its real time. The defaults are the
// values the device layer is specified with.
//
// Each port, stream, protocol and driver takes a copy when it is built, by default the
// process-wide setting: the defaults, scaled by the environment variable
// VELUMO_GSM_TIMING_SCALE when it holds a factor between 0 and 1 (tests of whole programs
// set it; a service never does), or what SetGsmTiming last set.

#include <cstdint>

namespace gsm::serial {

struct GsmTiming {
  // Serial port: the pause before a port that is open is opened again, and the port
  // time-outs (read interval, read total per byte and constant, write total per byte and
  // constant).
  uint32_t reopenPause = 10000;
  uint32_t readInterval = 100;
  uint32_t readTotalMultiplier = 1;
  uint32_t readTotalConstant = 10;
  uint32_t writeTotalMultiplier = 2;
  uint32_t writeTotalConstant = 1000;

  // AT protocol: the wait for the echo of each piece of a command, and for the rest of a
  // "+CMS ERROR:" line or a "+CPIN:" line.
  uint32_t echoWait = 5000;
  uint32_t lineRestWait = 100;

  // Device control: the wait for a command's final result, the identification's wait, the
  // two pauses of a hard reset (lines off, then on), the pause after a PIN exchange, and the
  // reset-command pause from which on a pause is not slept at all.
  uint32_t commandWait = 30000;
  uint32_t identifyWait = 10000;
  uint32_t hardResetOffPause = 10000;
  uint32_t hardResetOnPause = 1000;
  uint32_t pinPause = 20000;
  uint32_t resetPauseLimit = 60000;

  // Sending: the wait for the "> " prompt and for the final result after the message body.
  uint32_t promptWait = 30000;
  uint32_t sendResultWait = 120000;
  // The wait for the device's answer after a pending "> " prompt is cancelled (ESC); a device
  // that was not at the prompt gives none, so this is always waited in full.
  uint32_t promptCancelWait = 500;

  // The pauses and waits of a second or more multiplied by `factor` (at least 1 ms each);
  // the port's short time-outs and the reset-pause limit, which judges configured values,
  // stay as they are.
  GsmTiming Scaled(double factor) const;
};

// The process-wide setting (thread-safe).
GsmTiming CurrentGsmTiming();
void SetGsmTiming(const GsmTiming& timing);

}  // namespace gsm::serial
