/*
 * Maps the gateway's status words to numeric codes, gives the texts shown for those codes, and
 * sorts codes into message refusals and gateway failures. FindStatusName turns reply text into a
 * code, and the other functions work from the code alone. One table serves both directions between
 * name and code, while two switches hold separate wordings for a failed send and for the HTTP
 * test. No state is kept, so calls may come in any order.
 */
#include "plugins/http/GatewayStatus.h"

namespace plugins::http {
namespace {

// Codes 0, 1, 10, 13, 100 and 101 have no row, so FindStatusName cannot return them and StatusName
// gives an empty string for them.
struct NamedStatus {
  const char* name;
  int code;
};

// The order in which a reply is searched.
constexpr NamedStatus kNames[] = {
    {"NO_USERNAME", kStatusNoUsername},
    {"NO_PASSWORD", kStatusNoPassword},
    {"NO_TO", kStatusNoTo},
    {"NO_TEXT", kStatusNoText},
    {"LOGIN_INVALID", kStatusLoginInvalid},
    {"INSUFFICIENT_CREDIT", kStatusInsufficientCredit},
    {"GATEWAY_ERROR", kStatusGatewayError},
    {"INTERNAL_ERROR", kStatusInternalError},
    {"INVALID_NUMBER", kStatusInvalidNumber},
    {"INVALID_REQUEST", kStatusInvalidRequest},
    {"MSGID_INVALID", kStatusMsgIdInvalid},
    {"PARAMETER_MISSING", kStatusParameterMissing},
    {"PARAMETER_INVALID", kStatusParameterInvalid},
    {"ACCOUNT_EXISTS", kStatusAccountExists},
};

}  // namespace

// Matching is case-sensitive and also hits inside a longer word. Table order decides, not the
// position in the text: "INVALID_NUMBER NO_TEXT" gives 5, because NO_TEXT stands earlier in the
// table.
int FindStatusName(const std::string& text) {
  for (const NamedStatus& entry : kNames)
    if (text.find(entry.name) != std::string::npos) return entry.code;
  // Zero would not do here, since it is kStatusUnknown.
  return -1;
}

std::string StatusName(int code) {
  for (const NamedStatus& entry : kNames)
    if (entry.code == code) return entry.name;
  return "";
}

// Codes 14 to 17 have a name in the table but no case here, so they get the default text.
std::string StatusReason(int code) {
  switch (code) {
    case kStatusUnknown:
      return "Unknown";
    case kStatusNoUsername:
      return "No Username";
    case kStatusNoPassword:
      return "No Password";
    case kStatusNoTo:
      return "No To";
    case kStatusNoText:
      return "No Text";
    case kStatusLoginInvalid:
      return "Login Invalid";
    case kStatusInsufficientCredit:
      return "Insufficient Credit";
    case kStatusGatewayError:
      return "Gateway Error";
    case kStatusInternalError:
      return "Internal Error";
    case kStatusConnectionError:
      return "Connection Error";
    case kStatusOutcomeUnknown:
      return "No Answer";
    case kStatusInvalidNumber:
      return "Invalid Number";
    case kStatusInvalidRequest:
      return "Invalid Request";
    case kStatusServerTooBusy:
      return "Server Too Busy";
    default:
      return "Unrecognised State";
  }
}

// Shares no code with IsGatewayFailure; codes such as 6, 7 and 13 belong to neither group.
bool IsRejectedStatus(int code) {
  return code == kStatusNoTo || code == kStatusNoText || code == kStatusInvalidNumber ||
         code == kStatusInvalidRequest;
}

// Kept apart from StatusReason because the wording differs for some codes, such as 6 and 10.
std::string StatusTestText(int code) {
  switch (code) {
    case kStatusUnknown:
      return "Unknown error occurred";
    case kStatusNoUsername:
      return "Username not specified";
    case kStatusNoPassword:
      return "Password not specified";
    case kStatusNoTo:
      return "No To";
    case kStatusNoText:
      return "No Text";
    case kStatusLoginInvalid:
      return "Username or Password invalid";
    case kStatusInsufficientCredit:
      return "Insufficient Credit";
    case kStatusGatewayError:
      return "Gateway Error";
    case kStatusInternalError:
      return "Internal Error";
    case kStatusConnectionError:
      return "HTTP Connection Error";
    case kStatusInvalidNumber:
      return "Invalid Number";
    case kStatusInvalidRequest:
      return "Invalid Request";
    case kStatusServerTooBusy:
      return "Server Too Busy";
    default:
      return "Unrecognised State";
  }
}

bool IsGatewayFailure(int code) {
  return code == kStatusGatewayError || code == kStatusInternalError ||
         code == kStatusConnectionError || code == kStatusOutcomeUnknown;
}

}  // namespace plugins::http
