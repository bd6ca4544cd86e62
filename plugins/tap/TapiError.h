#pragma once
// The TAPI error that a CTAPIException carries: which step of the telephony wrapper failed. The
// session shows its status text by it.

#include <cstdint>

enum TapiError : int32_t {
  kTapiFailed = 0,          // a wait, an event handle, or a line call other than those below
  kTapiInitialisation = 1,  // initialisation failed or was repeated
  kTapiModemInUse = 2,      // the call request's reply was LINEERR_CALLUNAVAIL
  kTapiCannotOpen = 3,      // lineOpen failed, or the call request's reply carried another error
  kTapiModemInvalid = 4,    // the configured device is no longer among the line devices
  kTapiCallIdle = 5,        // the call went idle instead of connecting
};
