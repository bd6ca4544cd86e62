#pragma once
// Reading the gateway's replies and masking what is traced. Pure functions.
//
// A reply is a success only when its HTTP status is 2xx and it carries the success marker at
// the start of a field: at the start of the reply or of a line, or right after a comma (the
// recipient lines "number,ID:id"). A page that merely mentions the marker elsewhere is not a
// success. "DELAY:" and "ERR:" count anywhere. A value runs from just after its marker to the
// last decimal digit of the whole reply; a last digit before the marker gives an empty value.

#include <string>
#include <vector>

#include "plugins/http/CSMSGatewayResult.h"

namespace plugins::http {

struct ReplyReading {
  int status = 0;
  std::string value;
  // An error-event text when the reply could not be read ("... - Invalid Response: ..."),
  // else empty.
  std::string event;
};

// Where `marker` first stands at the start of a field of `reply`; npos when nowhere.
size_t FindFieldMarker(const std::string& reply, const std::string& marker);
// The text after the marker at `markerEnd` up to the last decimal digit of the reply.
std::string ValueAfter(const std::string& reply, size_t markerEnd);

// The status and value of one reply. A reply that is not 2xx is read only for "ERR:".
ReplyReading InterpretReply(const std::string& reply, const std::string& successMarker,
                            long httpStatus);

// The results per recipient line of a Unicode or data message's reply; status becomes 1 when
// a line gave a result (the results then decide), else it stays. `recipients` is the request's
// "to" text.
void ReadRecipientResults(const std::string& reply, const std::string& recipients, int& status,
                          std::vector<CSMSGatewayResult>& results);

// The text after the first "password=" up to the next "&" (or the end) as seven asterisks.
std::string MaskPassword(const std::string& body);

// A decimal count of seconds from a "DELAY:" value: below 0 waits 0, above 120 waits 15.
int DelaySeconds(const std::string& value);

}  // namespace plugins::http
