// Reading gateway replies, recipient lines, the DELAY value and the masked trace body.

#include "plugins/http/GatewayReply.h"

#include <gtest/gtest.h>

#include "plugins/http/GatewayStatus.h"

namespace plugins::http {
namespace {

TEST(GatewayReply, ReplyTable) {
  // The event field says only whether an event text is expected; its exact wording is checked
  // after the loop.
  struct Case {
    std::string reply;
    long http;
    int status;
    std::string value;
    bool event;
  };
  const Case cases[] = {
      {"ID:12345", 200, kStatusOk, "12345", false},
      {"ID:12 ab 7", 200, kStatusOk, "12 ab 7", false},  // to the last digit of the reply
      {"ID:abc", 200, kStatusOk, "", false},
      {"7 ID:", 200, kStatusConnectionError, "", true},  // marker not at a field start
      {"x\nID:5\n", 202, kStatusOk, "5", false},
      {"447700900123,ID:42", 200, kStatusOk, "42", false},
      {"<html>Session ID: 4</html>", 200, kStatusConnectionError, "", true},
      {"DELAY:30", 200, kStatusDelay, "30", false},
      {"please DELAY: 5 s", 200, kStatusDelay, " 5", false},
      {"ERR: LOGIN_INVALID", 200, kStatusLoginInvalid, "", false},
      {"ERR: NO_TO NO_TEXT", 200, kStatusNoTo, "", false},
      {"ERR: ACCOUNT_EXISTS", 200, kStatusAccountExists, "", false},
      {"ERR: SOMETHING_NEW", 200, kStatusUnknown, "", true},
      {"", 200, kStatusConnectionError, "", true},
      {"ID:5", 500, kStatusConnectionError, "", true},  // not 2xx: never a success
      {"DELAY:5", 503, kStatusConnectionError, "", true},
      {"ERR: INTERNAL_ERROR", 500, kStatusInternalError, "", false},
  };
  // The marker is "ID:" throughout, so what differs is the text and the HTTP status. The same
  // "ID:5" that would succeed with 200 is a connection error with 500.
  for (const Case& c : cases) {
    const ReplyReading r = InterpretReply(c.reply, "ID:", c.http);
    EXPECT_EQ(r.status, c.status) << c.reply << " " << c.http;
    EXPECT_EQ(r.value, c.value) << c.reply;
    EXPECT_EQ(!r.event.empty(), c.event) << c.reply;
  }
  // The success marker belongs to the caller: the same reading serves a balance request.
  EXPECT_EQ(InterpretReply("BALANCE:250", "BALANCE:", 200).value, "250");
  EXPECT_EQ(InterpretReply("X", "ID:", 200).event,
            "CSMSGatewayProxy::MakeHTTPRequest - Invalid Response: X");
  EXPECT_EQ(InterpretReply("ERR: NEW", "ID:", 200).event,
            "CSMSGatewayProxy::MakeHTTPRequest - Unrecognised Status: ERR: NEW");
}

// The second argument is the position just after the marker. In "12 ID:" that is 6 while the last
// digit stands at 1, so there is no value; in "ID:1" the digit stands exactly at 3 and is kept.
TEST(GatewayReply, ValueWhoseLastDigitLiesBeforeTheMarkerIsEmpty) {
  EXPECT_EQ(ValueAfter("12 ID:", 6), "");
  EXPECT_EQ(ValueAfter("9,ID:x", 5), "");
  EXPECT_EQ(ValueAfter("ID:", 3), "");
  EXPECT_EQ(ValueAfter("ID:1", 3), "1");
}

TEST(GatewayReply, RecipientLines) {
  // The status goes in and comes out through one variable, so each case gives both. They differ
  // where a single error line turns into a recipient result and the overall status becomes
  // kStatusOk.
  struct Case {
    std::string reply;
    int statusIn;
    int statusOut;
    std::vector<std::pair<std::string, int>> results;  // number, status
    std::string firstId;
  };
  const Case cases[] = {
      {"447700900123,ID:77", kStatusOk, kStatusOk, {{"447700900123", kStatusOk}}, "77"},
      {"1,ID:5\n2,ERR: INVALID_NUMBER\n",
       kStatusOk,
       kStatusOk,
       {{"1", kStatusOk}, {"2", kStatusInvalidNumber}},
       "5"},
      {"1,ERR: INVALID_NUMBER\r\n2,ID:6\r\n",
       kStatusOk,
       kStatusOk,
       {{"1", kStatusInvalidNumber}, {"2", kStatusOk}},
       ""},
      // One line without a comma: the request's recipients without commas.
      {"ERR: INVALID_NUMBER",
       kStatusInvalidNumber,
       kStatusOk,
       {{"4471,4472", kStatusInvalidNumber}},
       ""},
      {"1,what", kStatusOk, kStatusOk, {{"1", kStatusUnknown}}, ""},
      // Lines without results keep the reply's own status.
      {"ERR: INVALID_NUMBER\n<p>x</p>", kStatusInvalidNumber, kStatusInvalidNumber, {}, ""},
  };
  for (const Case& c : cases) {
    int status = c.statusIn;
    std::vector<CSMSGatewayResult> results;
    // The doubled comma shows that every comma is removed, not just one between two numbers.
    ReadRecipientResults(c.reply, "4471,,4472", status, results);
    EXPECT_EQ(status, c.statusOut) << c.reply;
    // Must stop the test on a mismatch, because the loop below indexes the expected results by the
    // actual count.
    ASSERT_EQ(results.size(), c.results.size()) << c.reply;
    for (size_t i = 0; i < results.size(); ++i) {
      // The table's "4471,4472" marks the case where the number comes from the request; what is
      // expected there is the joined "44714472".
      const std::string expectedNumber =
          c.results[i].first == "4471,4472" ? "44714472" : c.results[i].first;
      EXPECT_EQ(results[i].PhoneNumber, expectedNumber) << c.reply;
      EXPECT_EQ(results[i].Status, c.results[i].second) << c.reply;
    }
    if (!results.empty()) {
      EXPECT_EQ(results[0].MessageId, c.firstId) << c.reply;
    }
  }
}

// Covers a field in the middle, at the end, empty and absent. An empty password gets the same
// seven asterisks, so the trace does not show that it was empty.
TEST(GatewayReply, MaskPasswordHidesOnlyThePasswordField) {
  EXPECT_EQ(MaskPassword("username=a&password=s%2526x&to=1"), "username=a&password=*******&to=1");
  EXPECT_EQ(MaskPassword("username=a&password=secret"), "username=a&password=*******");
  EXPECT_EQ(MaskPassword("username=a&password="), "username=a&password=*******");
  EXPECT_EQ(MaskPassword("username=a"), "username=a");
}

// 120 is the last value taken as it is and 121 already falls back to 15. The twenty nines would
// not fit in 64 bits, so they also check that reading stops early. Text without a number waits 0.
TEST(GatewayReply, DelaySecondsStayWithinTheLimit) {
  const std::pair<std::string, int> cases[] = {
      {"30", 30}, {"0", 0}, {"120", 120}, {"121", 15}, {"500", 15}, {"99999999999999999999", 15},
      {"-5", 0},  {"", 0},  {"x", 0}};
  for (const auto& [value, seconds] : cases) EXPECT_EQ(DelaySeconds(value), seconds) << value;
}

TEST(GatewayStatus, NamesReasonsAndRejection) {
  // Each name must be found again inside an error text and lead back to its own code, which fails
  // if a shorter name is matched within a longer one. The two codes left out are not expected to
  // make this round trip.
  for (int code = kStatusNoUsername; code <= kStatusAccountExists; ++code) {
    if (code == kStatusConnectionError || code == kStatusServerTooBusy) continue;
    EXPECT_EQ(FindStatusName("ERR: " + StatusName(code)), code) << code;
  }
  // A known code may still have no reason of its own; it then shares the text given for a number
  // outside the list, such as 42.
  EXPECT_EQ(StatusReason(kStatusParameterMissing), "Unrecognised State");
  EXPECT_EQ(StatusTestText(42), "Unrecognised State");
  // Runs over every code from 0 to 17, so a code newly treated as a rejection is noticed as well
  // as one that no longer is.
  for (int code = 0; code <= 17; ++code)
    EXPECT_EQ(IsRejectedStatus(code), code == 4 || code == 5 || code == 11 || code == 12) << code;
}

}  // namespace
}  // namespace plugins::http
