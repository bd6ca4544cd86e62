// The form bodies of the gateway's requests, byte for byte.

#include "plugins/http/CSMSGatewayService.h"

#include <gtest/gtest.h>

namespace {

using S = CSMSGatewayService;

// Compares whole strings, so the order of the fields and the case of the escapes count as well.
// Optional fields appear both present and absent.
TEST(GatewayForms, BodiesPerMessageType) {
  // The first row expects "&", "+" and "%" to be escaped twice, as %2526, %252B and %2525, while a
  // space, a comma and "!" are escaped once.
  const std::pair<std::string, std::string> cases[] = {
      {S::TextForm("user 1", "p&ss+%", "447700900123", "DORVIK", "Hi, there!", "17", "", false, 1),
       "username=user%201&password=p%2526ss%252B%2525&to=447700900123&from=DORVIK"
       "&text=Hi%2c%20there%21&userkey=17"},
      {S::TextForm("u", "p", "4471", "Me", "\xC3\xA9", "17", "ctx 1", true, 3),
       "username=u&password=p&to=4471&from=Me&text=%c3%a9&userkey=17&usercontext=ctx%201"
       "&delrpt=1&maxconcat=3"},
      {S::TextForm("u", "p", "4471", "Me", "t", "", "", false, 1),
       "username=u&password=p&to=4471&from=Me&text=t"},
      {S::UnicodeForm("u", "p", "4471,4472", "Me", "00480069", "9", false, 2),
       "username=u&password=p&to=4471%2c4472&from=Me&type=2&hex=00480069&userkey=9&maxconcat=2"},
      {S::UnicodeForm("u", "p", "4471", "Me", "0048", "9", true, 1),
       "username=u&password=p&to=4471&from=Me&type=2&hex=0048&userkey=9&delrpt=1"},
      {S::DataForm("u", "p", "4471", "Me", "050003A70201", "48656C6C6F", "9", true),
       "username=u&password=p&to=4471&from=Me&type=3&udh=050003A70201&ud=48656C6C6F&userkey=9"
       "&delrpt=1"},
      {S::DataForm("u", "p", "4471", "Me", "", "00", "", false),
       "username=u&password=p&to=4471&from=Me&type=3&udh=&ud=00"},
      {S::BalanceForm("u", "p w"), "username=u&password=p%20w"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(body, expected);
}

TEST(GatewayForms, LongValuesAreCutToTheGatewaysLimits) {
  // The part that is the same in each form below, so that the expectations differ only in the
  // value that is cut.
  const std::string prefix = "username=u&password=p&to=1&from=F";
  EXPECT_EQ(S::TextForm("u", "p", "1", "F", std::string(1000, 'a'), "", "", false, 1),
            prefix + "&text=" + std::string(800, 'a'));
  // Characters, not bytes: 900 two-byte characters become 800.
  std::string accents;
  for (int i = 0; i < 900; ++i) accents += "\xC3\xA9";
  // Each character takes six characters once encoded, so the expected text is 4800 long. It
  // matches only if the cut is made before encoding.
  std::string encoded;
  for (int i = 0; i < 800; ++i) encoded += "%c3%a9";
  EXPECT_EQ(S::TextForm("u", "p", "1", "F", accents, "", "", false, 1),
            prefix + "&text=" + encoded);
  // Here the limit counts hexadecimal digits: 1700 become 1600.
  EXPECT_EQ(S::UnicodeForm("u", "p", "1", "F", std::string(1700, '0'), "", false, 1),
            prefix + "&type=2&hex=" + std::string(1600, '0'));
  // Header and data are cut separately, 150 digits to 140 and 1500 to 1400; room left in one would
  // not extend the other.
  EXPECT_EQ(
      S::DataForm("u", "p", "1", "F", std::string(150, '1'), std::string(1500, '2'), "", false),
      prefix + "&type=3&udh=" + std::string(140, '1') + "&ud=" + std::string(1400, '2'));
}

}  // namespace
