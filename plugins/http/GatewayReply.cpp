/*
 * Turns the text a gateway sends back into a status, a value and results per recipient, and
 * prepares request text for tracing. A reply is tested for success, then for a delay, then for an
 * error, and the first match decides; what matches nothing counts as a connection error. Recipient
 * lines are read in a second step that may replace that status. No state is kept between calls.
 */
#include "plugins/http/GatewayReply.h"

#include <cctype>

#include "foundation/util/StringUtils.h"
#include "plugins/http/GatewayStatus.h"

namespace plugins::http {
namespace {

constexpr const char* kDelayMarker = "DELAY:";
constexpr const char* kErrorMarker = "ERR:";
constexpr const char* kIdMarker = "ID:";

bool IsFieldStart(const std::string& text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == '\n' || before == '\r' || before == ',';
}

// The status of an "ERR:" text by its first status name; unknown names are reported.
// Events keep the known label of the request they are read in, CSMSGatewayProxy::MakeHTTPRequest.
int ErrorStatus(const std::string& reply, std::string& event) {
  // A negative code means that no known name was found. With several names the first in the text
  // counts: "ERR: NO_TO NO_TEXT" gives kStatusNoTo.
  const int code = FindStatusName(reply);
  if (code >= 0) return code;
  event = "CSMSGatewayProxy::MakeHTTPRequest - Unrecognised Status: " + reply;
  return kStatusUnknown;
}

bool Is2xx(long httpStatus) { return httpStatus >= 200 && httpStatus <= 299; }

}  // namespace

size_t FindFieldMarker(const std::string& reply, const std::string& marker) {
  // The search goes on one character later, so a marker inside a sentence does not hide a real
  // one: in "Session ID: 4\nID:7" the second is found.
  for (size_t at = reply.find(marker); at != std::string::npos; at = reply.find(marker, at + 1))
    if (IsFieldStart(reply, at)) return at;
  return std::string::npos;
}

std::string ValueAfter(const std::string& reply, size_t markerEnd) {
  size_t last = std::string::npos;
  // The index runs one ahead of the character it reads, so the unsigned counter can stop at zero.
  // The cast is needed because isdigit is undefined for negative char values.
  for (size_t i = reply.size(); i > 0; --i) {
    if (std::isdigit(static_cast<unsigned char>(reply[i - 1]))) {
      last = i - 1;
      break;
    }
  }
  // Without this test the length would wrap around: "9,ID:x" with its marker ending at 5 would
  // give "x" instead of nothing.
  if (last == std::string::npos || last < markerEnd) return "";
  return reply.substr(markerEnd, last - markerEnd + 1);
}

ReplyReading InterpretReply(const std::string& reply, const std::string& successMarker,
                            long httpStatus) {
  ReplyReading reading;
  if (Is2xx(httpStatus)) {
    if (size_t at = FindFieldMarker(reply, successMarker); at != std::string::npos) {
      reading.status = kStatusOk;
      reading.value = ValueAfter(reply, at + successMarker.size());
      return reading;
    }
    if (size_t at = reply.find(kDelayMarker); at != std::string::npos) {
      reading.status = kStatusDelay;
      reading.value = ValueAfter(reply, at + std::string(kDelayMarker).size());
      return reading;
    }
  }
  // Outside the 2xx test on purpose: a 500 reply with "ERR: INTERNAL_ERROR" keeps the status the
  // gateway named.
  if (reply.find(kErrorMarker) != std::string::npos) {
    reading.status = ErrorStatus(reply, reading.event);
    return reading;
  }
  reading.status = kStatusConnectionError;
  reading.event = Is2xx(httpStatus)
                      ? "CSMSGatewayProxy::MakeHTTPRequest - Invalid Response: " + reply
                      : "CSMSGatewayProxy::MakeHTTPRequest - HTTP Status " +
                            std::to_string(httpStatus) + ": " + reply;
  return reading;
}

void ReadRecipientResults(const std::string& reply, const std::string& recipients, int& status,
                          std::vector<CSMSGatewayResult>& results) {
  std::vector<std::string> lines;
  SplitString(reply, "\n", lines);
  // Sees a single field, not the whole reply, so the ID ends at the last digit of that field and
  // cannot run into the next recipient's line.
  const auto fill = [](CSMSGatewayResult& result, const std::string& text) {
    if (size_t at = FindFieldMarker(text, kIdMarker); at != std::string::npos) {
      result.MessageId = ValueAfter(text, at + std::string(kIdMarker).size());
      result.Status = kStatusOk;
    } else if (text.find(kErrorMarker) != std::string::npos) {
      const int code = FindStatusName(text);
      result.Status = code >= 0 ? code : kStatusUnknown;
    } else {
      result.Status = kStatusUnknown;
    }
  };
  for (const std::string& raw : lines) {
    // Removes the carriage return left when lines end in "\r\n".
    const std::string line = TrimRight(raw);
    std::vector<std::string> fields;
    SplitString(line, ",", fields);
    CSMSGatewayResult result;
    if (fields.size() >= 2) {
      result.PhoneNumber = fields[0];
      fill(result, fields[1]);
    } else if (lines.size() == 1) {
      // A lone line without a comma speaks for the whole request, so its number is all recipients
      // run together: "4471,,4472" becomes "44714472". In a longer reply such lines are skipped.
      result.PhoneNumber = ReplaceAll(recipients, ",", "");
      fill(result, line);
    } else {
      continue;
    }
    results.push_back(result);
  }
  // A reply with recipient lines is judged by them; one without keeps its status.
  if (!results.empty()) status = kStatusOk;
}

std::string MaskPassword(const std::string& body) {
  static const std::string kField = "password=";
  const size_t at = body.find(kField);
  if (at == std::string::npos) return body;
  const size_t start = at + kField.size();
  const size_t end = body.find('&', start);
  // The fixed number of asterisks does not give away the length of the password.
  std::string masked = body.substr(0, start) + "*******";
  if (end != std::string::npos) masked += body.substr(end);
  return masked;
}

int DelaySeconds(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  const bool negative = i < value.size() && value[i] == '-';
  if (negative || (i < value.size() && value[i] == '+')) ++i;
  long long seconds = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    // Stopping above 1000 keeps the sum from overflowing on any number of digits: it never exceeds
    // 10009. Reading ends at the first other character, so "12 ab 7" gives 12.
    seconds = seconds * 10 + (value[i] - '0');
    if (seconds > 1000) break;  // far beyond the limit already
  }
  if (negative) return 0;
  return seconds > 120 ? 15 : static_cast<int>(seconds);
}

}  // namespace plugins::http
