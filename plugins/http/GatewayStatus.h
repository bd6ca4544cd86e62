#pragma once
// The gateway's status codes: one code space for a whole reply, each recipient line and the
// HTTP test. Names are the gateway's words after "ERR:"; reasons are the texts of a failed
// send; a rejected code means the gateway refused the message itself, so trying it again is
// pointless.

#include <string>

namespace plugins::http {

enum GatewayStatus : int {
  kStatusUnknown = 0,
  kStatusOk = 1,
  kStatusNoUsername = 2,
  kStatusNoPassword = 3,
  kStatusNoTo = 4,
  kStatusNoText = 5,
  kStatusLoginInvalid = 6,
  kStatusInsufficientCredit = 7,
  kStatusGatewayError = 8,
  kStatusInternalError = 9,
  kStatusConnectionError = 10,
  kStatusInvalidNumber = 11,
  kStatusInvalidRequest = 12,
  kStatusServerTooBusy = 13,
  kStatusMsgIdInvalid = 14,
  kStatusParameterMissing = 15,
  kStatusParameterInvalid = 16,
  kStatusAccountExists = 17,
  kStatusDelay = 100,
  // Ours, not the gateway's: the request went out whole and no reply came (the connection
  // failed or timed out after it). The gateway may have sent the message: no other attempt.
  kStatusOutcomeUnknown = 101,
};

// The code of the first status name found anywhere in `text`, the names tried in the
// gateway's fixed order; -1 when none occurs.
int FindStatusName(const std::string& text);
// The gateway's name of a code ("LOGIN_INVALID"); empty for codes without one.
std::string StatusName(int code);
// "Login Invalid"; "Unrecognised State" for codes without a reason of their own.
std::string StatusReason(int code);
// 4, 5, 11, 12.
bool IsRejectedStatus(int code);
// The HTTP test's text of a code ("Username or Password invalid").
std::string StatusTestText(int code);
// 8, 9, 10 and the unknown outcome: the gateway is avoided for a while.
bool IsGatewayFailure(int code);

}  // namespace plugins::http
