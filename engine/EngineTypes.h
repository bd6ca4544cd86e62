#pragma once
// The enumerations that travel over ISMSEngine and between the engine's parts. Their values are
// fixed: clients compare the numbers they receive over the bus.

#include <cstdint>

enum EnumEngineStatus : int32_t {
  esUninitialised = 0,
  esStarting = 1,
  esRunning = 2,
  esStopping = 3,
  esStopped = 4,
  esFailure = 5,
};

enum EnumHandsetStatus : int32_t {
  hsDisabled = 0,
  hsDeviceFailure = 1,
  hsSystemFailure = 2,
  hsConnected = 3,
  hsDisconnected = 4,
  hsConnecting = 5,
};

enum EnumJobStatus : int32_t {
  jsPending = 0,
  jsProcessing = 1,
  jsSent = 2,
  jsErrNumberInvalid = 3,
  jsErrNetworkFailure = 4,
  jsErrPhoneCommsError = 5,
  jsErrSystemFailure = 6,
  jsErrTimeout = 7,
  jsInvalidJobType = 8,
  jsSentNotConfirmed = 9,
  jsDeliveryFailed = 10,
};

enum MessageTypes : int32_t {
  mtUnknown = 0,
  mtTextMessage = 1,
  mtUnicodeMessage = 2,
  mtDataMessage = 3,
};

enum NotificationTypes : int32_t {
  ntDeliveryReport = 0,
  ntDeliveryFailure = 1,
  ntMessageSent = 2,
  ntSendFailure = 3,
};

// Who sent an outgoing message, or whom an incoming one is for.
enum SourceTypes : int32_t {
  stUnknown = 0,
  stObjectInterface = 1,
  stEmailGateway = 2,
};

enum Handsets : int32_t {
  hsAll = 0,
  hsHandset1 = 1,
  hsHandset8 = 8,
};

// The number of handset slots of the engine.
constexpr int32_t kHandsetCount = 8;
