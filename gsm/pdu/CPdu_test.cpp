/*
 * Checks the PDU parser and builder against fixed hex vectors. Table-driven suites parse one row
 * per test for received messages, status reports, damaged input and concatenation headers; plain
 * tests cover coding schemes, reuse of one parser object and building. Most build tests set the
 * number and first octet, let SetSubmitUserData store the user data and compare what Build
 * returns. Exception texts are compared in full, so rewording one in the parser or builder fails
 * tests here.
 */
#include "gsm/pdu/CPdu.h"

#include <gtest/gtest.h>

#include "foundation/errors/CGeneralException.h"
#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPduDeliveryReport.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/SubmitParts.h"

namespace {

// Vectors worked by hand from the SMS PDU layouts (SMSC field, first octet, address in swapped
// semi-octets, protocol identifier, coding scheme, time stamp, user-data length and data) and
// the 7-bit packing rule: septet i occupies bits 7i..7i+6 of the data, after any fill bits
// that follow a user-data header, octets taken least significant bit first.
struct DeliverCase {
  // Becomes the suffix of the generated test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* hex;
  const char* smsc;
  const char* number;
  int typeOfAddress;
  const char* timestamp;
  int zoneQuarters;
  int alphabet;
  const char* text;  // 7-bit: the decoded text; otherwise the user data in hex
  const char* header;
  int reference;  // concatenation reference, -1 without
  int total;
  int sequence;
};

// Time stamps are stored year first with the digits of each octet swapped: 21 30 31 41 52 63 80
// reads as 12 03 13 14 25 36 08, shown as 13/03/12 14:25:36 with 8 quarters. In zone octet 0A the
// low digit holds the sign (8) plus the tens (2) and the high digit the units (0), hence -20. The
// length octet counts septets for 7-bit text: 0A in the first row means 70 bits, packed in 9
// octets.
const DeliverCase kDeliverCases[] = {
    // SMSC +447785016005, sender 44795480715 (international), "hellohello", zone +2 h.
    {"Gsm7International",
     "0791447758100650040B914497450817F50000213031415263800AE8329BFD4697D9EC37", "447785016005",
     "44795480715", 0x91, "13/03/12 14:25:36", 8, kAlphabetGSM7, "hellohello", "", -1, 0, 0},
    // National sender 0123456789, zone -5 h (20 quarters, sign bit set), "{€}" through the
    // extension table: 1B 28 1B 65 1B 29.
    {"NationalWithExtensionCharacters", "00040A81103254769800004221133295850A061BD4A6BC4901", "",
     "0123456789", 0x81, "31/12/24 23:59:58", -20, kAlphabetGSM7, "{\u20AC}", "", -1, 0, 0},
    // Alphanumeric sender "Velumo": 6 septets in 11 semi-octets; text "Ab@$" (41 62 00 02).
    {"AlphanumericSender", "00040BD0D632BBDE7E030000213031415263800441314000", "", "Velumo", 0xD0,
     "13/03/12 14:25:36", 8, kAlphabetGSM7, "Ab@$", "", -1, 0, 0},
    // UCS2 "Hi" and U+1F600 as the surrogate pair D83D DE00, zone +1 h.
    {"Ucs2OutsideBasicPlane", "00040B914497450817F50008213031415263400800480069D83DDE00", "",
     "44795480715", 0x91, "13/03/12 14:25:36", 4, kAlphabetUCS2, "00480069D83DDE00", "", -1, 0, 0},
    // Coding scheme F5: 8-bit data, class 1.
    {"EightBitData", "00040B914497450817F500F52130314152630004DEADBEEF", "", "44795480715", 0x91,
     "13/03/12 14:25:36", 0, kAlphabet8Bit, "DEADBEEF", "", -1, 0, 0},
    // Part 1 of 2, 8-bit reference A1; a 6-octet header leaves 1 fill bit; length 7 + 3.
    {"Concatenated8BitReference", "00440B914497450817F50000213031415263800A050003A10201C2E231", "",
     "44795480715", 0x91, "13/03/12 14:25:36", 8, kAlphabetGSM7, "abc", "050003A10201", 0xA1, 2, 1},
    // Part 2 of 3, 16-bit reference 1234, UCS2 "AB".
    {"Concatenated16BitReferenceUcs2",
     "00400B914497450817F50008213031415263800B0608041234030200410042", "", "44795480715", 0x91,
     "13/03/12 14:25:36", 8, kAlphabetUCS2, "00410042", "06080412340302", 0x1234, 3, 2},
    // A 7-octet header ends on a septet boundary: no fill bits; length 8 + 2.
    {"Concatenated16BitReferenceGsm7", "00400B914497450817F50000213031415263800A06080412340302C834",
     "", "44795480715", 0x91, "13/03/12 14:25:36", 8, kAlphabetGSM7, "Hi", "06080412340302", 0x1234,
     3, 2},
    // Coding scheme 40 (automatic deletion group, default alphabet) is 7-bit text.
    {"AutomaticDeletionGroupIsGsm7", "00040B914497450817F500402130314152638002E834", "",
     "44795480715", 0x91, "13/03/12 14:25:36", 8, kAlphabetGSM7, "hi", "", -1, 0, 0},
    // A listing line keeps its CR LF.
    {"TrailingLineEnd", "00040B914497450817F500002130314152638002E834\r\n", "", "44795480715", 0x91,
     "13/03/12 14:25:36", 8, kAlphabetGSM7, "hi", "", -1, 0, 0},
};

class CPduDeliver : public testing::TestWithParam<DeliverCase> {};

// The packing is easiest to follow in the rows with "hi": 68 and 69 become E8, which is 68 with
// the low bit of 69 in bit 7, and 34, the remaining bits of 69.
TEST_P(CPduDeliver, DecodesEveryField) {
  const DeliverCase& c = GetParam();
  CPdu pdu;
  pdu.Parse(c.hex);
  EXPECT_EQ(pdu.GetMessageType(), kPduDeliver);
  EXPECT_EQ(pdu.GetSMSCNumber(), c.smsc);
  EXPECT_EQ(pdu.GetNumber(), c.number);
  EXPECT_EQ(pdu.GetTypeOfAddress(), c.typeOfAddress);
  EXPECT_EQ(pdu.GetTimestamp(), c.timestamp);
  EXPECT_EQ(pdu.GetTimeZoneQuarters(), c.zoneQuarters);
  EXPECT_EQ(pdu.GetAlphabet(), c.alphabet);
  const auto* data = dynamic_cast<const CBitStream*>(pdu.GetUserData());
  ASSERT_NE(data, nullptr);
  // Only 7-bit data is unpacked into GSM codes; 8-bit and UCS2 data is compared as raw hex, so
  // surrogates are checked unconverted.
  if (c.alphabet == kAlphabetGSM7) {
    EXPECT_EQ(GSMAlphabetToText(data->DecodeSeptets()), c.text);
  } else {
    EXPECT_EQ(data->ToHex(), c.text);
  }
  const auto* header = pdu.GetUserDataHeader();
  EXPECT_EQ(header ? header->ToHex() : "", c.header);
  const auto concatenation = pdu.GetConcatenation();
  if (c.reference < 0) {
    EXPECT_FALSE(concatenation.has_value());
  } else {
    ASSERT_TRUE(concatenation.has_value());
    EXPECT_EQ(concatenation->reference, c.reference);
    EXPECT_EQ(concatenation->total, c.total);
    EXPECT_EQ(concatenation->sequence, c.sequence);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, CPduDeliver, testing::ValuesIn(kDeliverCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct StatusCase {
  const char* name;
  const char* hex;
  int reference;
  const char* recipient;
  const char* timestamp;
  int status;
};

// Where the status lies depends on the listing prefix. The first row skips the discharge time 21
// 30 31 41 62 00 80 behind the time stamp and takes 00; the second skips the single octet 00 and
// takes 20.
const StatusCase kStatusCases[] = {
    // Reference 2A delivered (status 00); discharge time 13/03/12 14:26:00.
    {"Delivered", "0791447758100650062A0B914497450817F5213031415263802130314162008000", 0x2A,
     "44795480715", "13/03/12 14:25:36", 0x00},
    // Behind the listing prefix 00 00 00 FF the status follows one octet, not a discharge time.
    {"ListingPrefixStillTrying", "000000FF00062B0B914497450817F5213031415263800020", 0x2B,
     "44795480715", "13/03/12 14:25:36", 0x20},
};

class CPduStatusReport : public testing::TestWithParam<StatusCase> {};

TEST_P(CPduStatusReport, YieldsReferenceAndStatus) {
  const StatusCase& c = GetParam();
  CPdu pdu;
  pdu.Parse(c.hex);
  EXPECT_EQ(pdu.GetMessageType(), kPduStatusReport);
  EXPECT_EQ(pdu.GetMessageReference(), c.reference);
  EXPECT_EQ(pdu.GetNumber(), c.recipient);
  EXPECT_EQ(pdu.GetTimestamp(), c.timestamp);
  const auto* report = dynamic_cast<const CPduDeliveryReport*>(pdu.GetUserData());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->GetStatus(), c.status);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CPduStatusReport, testing::ValuesIn(kStatusCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct MalformedCase {
  const char* name;
  const char* hex;
  const char* message;
};

// The needed counts run from the first octet of the PDU, not from the field. SenderPastEnd: 11
// digits fill 6 octets behind the 4 already read, so 10. UserDataLengthBeyondData: A0 is 160
// septets or 140 octets, starting at index 20, so 160. HeaderBeyondData: 32 octets plus the length
// octet from index 20 give 53. StatusReportCut: 18 octets read, 7 of discharge time and the status
// give 26.
const MalformedCase kMalformedCases[] = {
    {"Empty", "", "PDU too short: need 1 octets, have 0"},
    {"SmscPastEnd", "0791447758", "PDU too short: need 8 octets, have 5"},
    {"SmscTooLong", "33914477", "CPdu::ExtractSMSCNumberField - Number too long"},
    {"SenderTooLong", "00043C91447758100650", "CPdu::ExtractSenderNumberField - Number too long"},
    {"SenderPastEnd", "00040B914497", "PDU too short: need 10 octets, have 6"},
    {"TimestampCut", "0791447758100650040B914497450817F500002130",
     "PDU too short: need 26 octets, have 21"},
    {"UserDataLengthBeyondData", "00040B914497450817F5000021303141526380A0E832",
     "PDU too short: need 160 octets, have 22"},
    {"HeaderBeyondData", "00440B914497450817F50000213031415263800A200003",
     "PDU too short: need 53 octets, have 23"},
    {"HeaderLongerThanUserData", "00440B914497450817F500002130314152638003050003A10201",
     "User-data header longer than the user data: header of 6 octets, user-data length 3"},
    {"StatusReportCut", "00062A0B914497450817F521303141526380213031",
     "PDU too short: need 26 octets, have 21"},
    {"InvalidHexDigit", "0004ZZ", "Invalid hex digit 'Z' at position 4 of PDU"},
};

class CPduMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(CPduMalformed, IsRejectedWithTheValues) {
  CPdu pdu;
  try {
    pdu.Parse(GetParam().hex);
    // FAIL returns from the test and does not throw, so the handler sees only what Parse threw.
    FAIL() << "parsed";
  } catch (const CGeneralException& e) {
    EXPECT_EQ(e.GetDescription(), GetParam().message);
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, CPduMalformed, testing::ValuesIn(kMalformedCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The first PDU stops right behind its time stamp, so user data stays null while the fields
// already read are kept. The second is known as a submit by its low bits (0x11 & 0x03 is 1); its
// number and text are left unread and no error is raised.
TEST(CPdu, DeliverWithoutLengthOctetHasNoUserDataAndSubmitIsNotRead) {
  CPdu deliver;
  deliver.Parse("00040B914497450817F50000213031415263800");  // last single digit ignored
  EXPECT_EQ(deliver.GetUserData(), nullptr);
  EXPECT_EQ(deliver.GetNumber(), "44795480715");

  CPdu submit;
  submit.Parse("00110005912143F50000AA02E834");
  EXPECT_EQ(submit.GetMessageType(), kPduSubmit);
  EXPECT_EQ(submit.GetNumber(), "");
  EXPECT_EQ(submit.GetUserData(), nullptr);
}

// Rows are picked by index, so reordering the table can empty this test of meaning: row 5 must
// have a header and concatenation, and row 0 neither, or stale values from the first parse would
// go unnoticed.
TEST(CPdu, ParseReplacesEveryFieldOfTheLastParse) {
  CPdu pdu;
  pdu.Parse(kDeliverCases[5].hex);  // with header
  pdu.Parse(kDeliverCases[0].hex);
  EXPECT_EQ(pdu.GetUserDataHeader(), nullptr);
  EXPECT_FALSE(pdu.GetConcatenation().has_value());
  EXPECT_EQ(pdu.GetSMSCNumber(), "447785016005");
}

// Headers with their length octet first; the answer as "reference/total/sequence", or ""
// when the header holds no concatenation element that counts.
struct ConcatenationCase {
  const char* name;
  std::vector<uint8_t> header;
  const char* expected;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// struct; failures then show the name instead of raw bytes.
void PrintTo(const ConcatenationCase& c, std::ostream* os) { *os << c.name; }

std::string Describe(const std::optional<CPduConcatenation>& c) {
  if (!c) return "";
  return std::to_string(c->reference) + "/" + std::to_string(c->total) + "/" +
         std::to_string(c->sequence) + (c->sixteenBitReference ? " 16" : "");
}

// Each element is an identifier, its data length and the data: 00 with 3 octets (reference, total,
// part) or 08 with 4, where the reference is high octet first, so 12 34 gives 4660. In
// RunsPastTheHeaderKeepsEarlierOne the second element claims 3 data octets but has 2, so the
// answer found before it stands. HeaderLengthBeyondTheOctets claims 9 octets and has 5, which
// still hold one complete element.
const ConcatenationCase kConcatenationCases[] = {
    {"EightBit", {5, 0x00, 3, 0x2A, 3, 2}, "42/3/2"},
    {"SixteenBit", {6, 0x08, 4, 0x12, 0x34, 3, 3}, "4660/3/3 16"},
    {"BehindAnotherElement", {9, 0x0A, 2, 1, 2, 0x00, 3, 7, 2, 1}, "7/2/1"},
    {"TotalZeroIgnored", {5, 0x00, 3, 7, 0, 0}, ""},
    {"PartZeroIgnored", {5, 0x00, 3, 7, 2, 0}, ""},
    {"PartAboveTotalIgnored", {6, 0x08, 4, 0, 7, 2, 3}, ""},
    {"WrongElementLengthIgnored", {6, 0x00, 4, 7, 2, 1, 0}, ""},
    {"RunsPastTheHeader", {5, 0x00, 4, 7, 2, 1}, ""},
    {"RunsPastTheHeaderKeepsEarlierOne", {9, 0x00, 3, 7, 2, 1, 0x00, 3, 8, 2}, "7/2/1"},
    {"HeaderLengthBeyondTheOctets", {9, 0x00, 3, 7, 2, 1}, "7/2/1"},
    {"LastOfRepeatedElementsCounts", {10, 0x00, 3, 7, 2, 1, 0x00, 3, 9, 4, 4}, "9/4/4"},
    {"LastAcrossReferenceSizes", {11, 0x00, 3, 7, 2, 1, 0x08, 4, 1, 0, 5, 5}, "256/5/5 16"},
    {"IgnoredLastLeavesTheValidOne", {10, 0x00, 3, 7, 2, 1, 0x00, 3, 9, 4, 5}, "7/2/1"},
    {"EmptyHeader", {0}, ""},
};

class CPduConcatenationHeader : public testing::TestWithParam<ConcatenationCase> {};

TEST_P(CPduConcatenationHeader, CountsOnlyElementsAReceiverMayUse) {
  EXPECT_EQ(Describe(FindConcatenation(GetParam().header)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, CPduConcatenationHeader, testing::ValuesIn(kConcatenationCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct AlphabetCase {
  int dcs;
  int alphabet;
};

// In the general groups bits 3 and 2 pick the alphabet: 0x16 has 01 there, hence 8-bit, and 0x18
// has 10, hence UCS2. Bit 5 overrides them, so 0x24 is compressed although its alphabet bits say
// 8-bit. From 0xC0 upwards the high digit decides, and for 0xF0 to 0xFF bit 2 as well.
TEST(CPdu, AlphabetFollowsTheCodingGroups) {
  const AlphabetCase cases[] = {
      {0x00, kAlphabetGSM7},       {0x04, kAlphabet8Bit}, {0x08, kAlphabetUCS2},
      {0x0C, kAlphabetGSM7},  // reserved alphabet: read as the default
      {0x10, kAlphabetGSM7},       {0x16, kAlphabet8Bit}, {0x18, kAlphabetUCS2},
      {0x24, kAlphabetCompressed}, {0x40, kAlphabetGSM7}, {0x44, kAlphabet8Bit},
      {0x48, kAlphabetUCS2},       {0x80, kAlphabetGSM7}, {0xC0, kAlphabetGSM7},
      {0xD8, kAlphabetGSM7},       {0xE0, kAlphabetUCS2}, {0xF0, kAlphabetGSM7},
      {0xF4, kAlphabet8Bit},       {0xF5, kAlphabet8Bit},
  };
  for (const auto& c : cases) {
    // The scheme is kept as int so that the failure message prints a hex number; a uint8_t would
    // be streamed as a character.
    EXPECT_EQ(CPdu::AlphabetOf(static_cast<uint8_t>(c.dcs)), c.alphabet) << std::hex << c.dcs;
  }
}

TEST(CPdu, CompressedDataIsCountedInOctets) {
  // Coding scheme 26: compressed 8-bit; length 3 means three octets, not three septets.
  CPdu pdu;
  // The last octet, 04, lies beyond the stated length and must not show up in the data.
  pdu.Parse("00040B914497450817F50026213031415263800301020304");
  const auto* data = dynamic_cast<const CBitStream*>(pdu.GetUserData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ToHex(), "010203");
}

// --- building ---

TEST(CPduBuild, SevenBitSubmitWithoutSmsc) {
  CPdu pdu;
  pdu.SetNumber("12345", 145);
  pdu.SetFirstOctet(kFirstOctetSubmit);
  pdu.SetDataCodingScheme(0);
  SetSubmitUserData(pdu, "hi", "");
  const auto built = pdu.Build();
  // The leading 00 is the empty SMSC field, which the TPDU length leaves out: 14 octets of hex
  // give 13. Five digits become 21 43 F5, padded with F, and the address length 05 counts digits,
  // not octets.
  EXPECT_EQ(built.hex, "00110005912143F50000AA02E834");
  EXPECT_EQ(built.tpduLength, 13);
}

TEST(CPduBuild, SmscFieldCountsOctetsAndTakesALeadingPlus) {
  CPdu pdu;
  pdu.SetNumber("12345", 129);
  pdu.SetFirstOctet(kFirstOctetSubmit);
  SetSubmitUserData(pdu, "hi", "");
  pdu.SetSMSCNumber("123456789012");
  auto built = pdu.Build();
  // Unlike the address length of the destination, the SMSC length counts octets: 07 is the type
  // octet plus 6 octets for 12 digits. The TPDU length stays 13.
  EXPECT_EQ(built.hex,
            "07912143658709211100058121"
            "43F50000AA02E834");
  EXPECT_EQ(built.tpduLength, 13);
  pdu.SetSMSCNumber("+447785016005");
  built = pdu.Build();
  EXPECT_EQ(built.hex.substr(0, 16), "0791447758100650");
}

TEST(CPduBuild, SevenBitWithConcatenationHeaderGetsOneFillBit) {
  CPdu pdu;
  pdu.SetNumber("44795480715", 145);
  pdu.SetFirstOctet(kFirstOctetSubmit | kFirstOctetHeaderIndicator);
  SetSubmitUserData(pdu, "abc", "050003A10201");
  // The 6 header octets take 48 bits, so one fill bit brings the text to bit 49. That makes 7
  // septets, and with "abc" the length is 0A; the fill bit shifts 61 to C2.
  EXPECT_EQ(pdu.Build().hex, "0051000B914497450817F50000AA0A050003A10201C2E231");
}

TEST(CPduBuild, UnicodeWithStatusReportAndHeaderCountsOctets) {
  CPdu pdu;
  pdu.SetNumber("44795480715", 145);
  pdu.SetFirstOctet(kFirstOctetSubmit | kFirstOctetStatusReportRequest |
                    kFirstOctetHeaderIndicator);
  pdu.SetDataCodingScheme(0x08);
  SetSubmitUserData(pdu, "D83DDE00", "050003010201");
  const auto built = pdu.Build();
  // For UCS2 the length 0A is 6 header octets plus 4 of text, without fill bits. The first octet
  // 71 combines 11, 20 and 40.
  EXPECT_EQ(built.hex, "0071000B914497450817F50008AA0A050003010201D83DDE00");
  EXPECT_EQ(built.tpduLength, 24);
}

struct BuildErrorCase {
  const char* name;
  const char* number;
  const char* smsc;
  int userDataOctets;
  const char* message;
};

TEST(CPduBuild, RefusesWhatWouldNotMakeAValidPdu) {
  // The control-character literals are split in two because a hex escape takes every hex digit
  // that follows: "\x1A4" would be read as one escape, not as 1A and the digit 4.
  const BuildErrorCase cases[] = {
      {"NoNumber", "", "", 1, "Number not set in PDU"},
      // A character that is no digit would leave the PDU's hex (and could end it at the device).
      {"NumberWithControl",
       "123\x1A"
       "4",
       "", 1,
       "Invalid character '\x1A' in number 123\x1A"
       "4"},
      {"NumberWithPlus", "+4912345", "", 1, "Invalid character '+' in number +4912345"},
      {"NumberTooLong", "123456789012345678901", "", 1,
       "Number too long for a PDU: 21 digits, at most 20"},
      {"SmscNotDigits", "12345", "12A4", 1, "Invalid character 'A' in SMSC number 12A4"},
      {"UserDataTooLong", "12345", "", 141,
       "User data too long for one PDU: 141 octets (length 141), at most 140 octets or 160 "
       "septets"},
  };
  for (const auto& c : cases) {
    CPdu pdu;
    pdu.SetNumber(c.number, 145);
    pdu.SetSMSCNumber(c.smsc);
    pdu.SetDataCodingScheme(0x04);
    SetSubmitUserData(pdu, std::string(static_cast<size_t>(c.userDataOctets) * 2, 'A'), "");
    try {
      (void)pdu.Build();
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would end the test.
      ADD_FAILURE() << c.name << " built";
    } catch (const CGeneralException& e) {
      EXPECT_EQ(e.GetDescription(), c.message) << c.name;
    }
  }
}

// User data is missing here too, yet the missing number is what gets reported.
TEST(CPduBuild, NoNumberIsProtocolError28) {
  CPdu pdu;
  try {
    (void)pdu.Build();
    FAIL();
  } catch (const CProtocolException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
    EXPECT_EQ(e.GetProtocolError(), 28);
  }
}

TEST(CPduBuild, SevenBitTextBeyond160SeptetsIsRefused) {
  CPdu pdu;
  pdu.SetNumber("12345", 145);
  pdu.SetFirstOctet(kFirstOctetSubmit | kFirstOctetHeaderIndicator);
  SetSubmitUserData(pdu, std::string(160, 'a'), "050003A10201");  // header pushes it to 167
  EXPECT_THROW((void)pdu.Build(), CGeneralException);
}

}  // namespace
