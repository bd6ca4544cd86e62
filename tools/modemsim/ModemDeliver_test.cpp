/*
 * Checks network deliveries at two levels. The PDU builders are called directly and compared with
 * known hex strings, then with the places where long 7-bit and UCS2 texts must be cut. The last
 * test drives a whole Modem with delivery lines and counts what lands in each storage, so it
 * covers parsing, building and storing together.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/modemsim/DeliverPdu.h"
#include "tools/modemsim/Modem.h"

namespace tools::modemsim {
namespace {

TEST(DeliverPdus, BuildsTheStandardDeliverOfATextMessage) {
  DeliverSettings settings{
      .serviceCentre = "+447785016005", .clock = "120313142536", .zoneQuarters = 8};
  // The time stamp is the clock with each digit pair swapped, 120313142536 giving 213031415263,
  // followed by the zone 8 as 80.
  EXPECT_EQ(DeliverPdus("+44795480715", "hellohello", false, settings),
            std::vector<std::string>{"0791447758100650040B914497450817F500002130314152638"
                                     "00AE8329BFD4697D9EC37"});
  EXPECT_EQ(StatusReportPdu(0x2A, 0x20, "+44795480715", settings),
            "0791447758100650062A0B914497450817F5213031415263802130314152638020");
}

TEST(DeliverPdus, SplitsLongTextsWithoutBreakingACharacter) {
  // 152 letters and a euro sign (escape and code) do not fit one part of 153 septets.
  std::string text(152, 'a');
  // Part 1 ends before the escape, which leaves 2 + 200 = 202 septets: 153 in part 2 and 49 in
  // part 3.
  text += "\u20AC" + std::string(200, 'b');
  auto pdus = DeliverPdus("+447700900123", text, false, {.concatReference = 0x41});
  ASSERT_EQ(pdus.size(), 3u);
  // Header present (0x44), 152 septets of text after the 7 of the header in part 1.
  EXPECT_EQ(pdus[0].substr(16, 2), "44");
  EXPECT_NE(pdus[0].find("9F050003410301"), std::string::npos);  // UDL 159: 7 + 152
  EXPECT_NE(pdus[1].find("050003410302"), std::string::npos);

  auto unicode = DeliverPdus("07700900123", std::string(70, 'x') + "\U0001F600", true, {});
  ASSERT_EQ(unicode.size(), 2u);
  EXPECT_NE(unicode[1].find("050003"), std::string::npos);
  EXPECT_EQ(unicode[1].substr(unicode[1].size() - 12), "0078D83DDE00");  // pair kept whole
  EXPECT_THROW(DeliverPdus("1", "\u041F", false, {}), std::invalid_argument);
}

TEST(ModemDelivery, StoresPartsAndReportsAndRefusesUnknownLines) {
  Modem modem(ModemConfig{.storages = {"SM", "SR"}});
  std::string error;
  EXPECT_TRUE(modem.RunDeliveryCommand("text SM +447700900123 Hello there", error));
  EXPECT_TRUE(modem.RunDeliveryCommand("unicode SM +447700900123 " + std::string(80, 'u'), error));
  EXPECT_TRUE(modem.RunDeliveryCommand("report SR 12 0", error));
  // One short text plus two parts, because 80 UCS2 characters exceed the 70 that fit a single
  // message.
  EXPECT_EQ(modem.Messages("SM").size(), 3u);
  EXPECT_EQ(modem.Messages("SR").size(), 1u);
  EXPECT_FALSE(modem.RunDeliveryCommand("report XX 12 0", error));
  EXPECT_FALSE(modem.RunDeliveryCommand("fax SM 1 x", error));
  EXPECT_NE(error.find("unknown delivery"), std::string::npos);
}

}  // namespace
}  // namespace tools::modemsim
