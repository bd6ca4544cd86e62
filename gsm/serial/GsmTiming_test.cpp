/*
 * Checks that Scaled shortens the waits while the port's time-outs and the reset limit keep their
 * values, and that CurrentGsmTiming returns what SetGsmTiming stored.
 */
#include "gsm/serial/GsmTiming.h"

#include <gtest/gtest.h>

namespace {

TEST(GsmTiming, ScalingShortensTheLongWaitsOnly) {
  gsm::serial::GsmTiming t = gsm::serial::GsmTiming{}.Scaled(0.01);
  EXPECT_EQ(t.commandWait, 300u);
  EXPECT_EQ(t.sendResultWait, 1200u);
  EXPECT_EQ(t.pinPause, 200u);
  EXPECT_EQ(t.hardResetOnPause, 10u);
  EXPECT_EQ(t.reopenPause, 100u);
  // The port's own time-outs and the limit that judges configured pauses stay.
  EXPECT_EQ(t.readInterval, 100u);
  EXPECT_EQ(t.writeTotalConstant, 1000u);
  EXPECT_EQ(t.resetPauseLimit, 60000u);
  // The wait of 300 at 0.01 would be about 0.3 here, and 1 is kept instead of 0.
  EXPECT_EQ(gsm::serial::GsmTiming{}.Scaled(0.00001).commandWait, 1u);
}

TEST(GsmTiming, ProcessSettingIsWhatWasSet) {
  gsm::serial::GsmTiming t;
  t.commandWait = 1234;
  gsm::serial::SetGsmTiming(t);
  EXPECT_EQ(gsm::serial::CurrentGsmTiming().commandWait, 1234u);
}

}  // namespace
