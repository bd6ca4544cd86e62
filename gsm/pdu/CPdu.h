#pragma once
// One SMS PDU as GSM devices take and list it in PDU mode: builds an SMS-SUBMIT and parses an
// SMS-DELIVER or SMS-STATUS-REPORT (with the SMSC address field in front).
//
// Parsing never reads outside the given text, whatever lengths the PDU claims: a PDU that is
// damaged or cut short throws CGeneralException (E_FAIL) naming what and the values, such as
// "PDU too short: need 12 octets, have 9". Only a missing user-data length octet at the very
// end is taken as a message without user data. Not thread-safe; one owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/pdu/CPduUserData.h"

// Alphabets of a data coding scheme (GetAlphabet).
constexpr int kAlphabetGSM7 = 0;
constexpr int kAlphabet8Bit = 1;
constexpr int kAlphabetUCS2 = 2;
constexpr int kAlphabetCompressed = 4;  // compressed user data: octets, not text

// Message types of the first octet's two low bits.
constexpr int kPduDeliver = 0;
constexpr int kPduSubmit = 1;
constexpr int kPduStatusReport = 2;

constexpr uint8_t kFirstOctetSubmit = 0x11;  // SMS-SUBMIT, relative validity period
constexpr uint8_t kFirstOctetStatusReportRequest = 0x20;
constexpr uint8_t kFirstOctetHeaderIndicator = 0x40;

// The most user data of one PDU, header included.
constexpr int kMaxUserDataOctets = 140;
constexpr int kMaxUserDataSeptets = 160;

constexpr int kTypeOfAddressInternational = 145;  // 0x91
constexpr int kTypeOfAddressNational = 129;       // 0x81

// A concatenation element of a user-data header (8-bit or 16-bit reference).
struct CPduConcatenation {
  int reference = 0;
  int total = 0;
  int sequence = 0;
  bool sixteenBitReference = false;
};

// Finds the concatenation element in a user-data header given with its length octet first.
// An element with a count of 0, a part number of 0 or above the count, or of the wrong length
// is ignored; an element that runs past the header is ignored and ends the search; of several
// concatenation elements the last valid one is answered. Nothing is read outside `header`.
std::optional<CPduConcatenation> FindConcatenation(std::span<const uint8_t> header);

class CPdu {
 public:
  CPdu() = default;
  virtual ~CPdu() = default;
  CPdu(const CPdu&) = delete;
  CPdu& operator=(const CPdu&) = delete;

  // --- building ---
  // Destination number, digits only, at most 20.
  void SetNumber(std::string number, int typeOfAddress);
  void SetUserData(std::unique_ptr<CPduUserData> userData) { m_userData = std::move(userData); }
  // Empty: the SIM's service centre. A leading '+' is allowed (the type is always international).
  void SetSMSCNumber(std::string number) { m_smscNumber = std::move(number); }
  void SetFirstOctet(uint8_t firstOctet) { m_firstOctet = firstOctet; }
  void SetDataCodingScheme(uint8_t dcs) { m_dataCodingScheme = dcs; }
  // Septets for 7-bit data; -1 (default) makes Build count the octets of the user data.
  void SetUserDataLength(int length) { m_userDataLength = length; }

  struct Built {
    std::string hex;  // SMSC address field and TPDU, upper-case hex
    int tpduLength;   // octets of the TPDU, as AT+CMGS wants it
  };
  // Throws CProtocolException "Number not set in PDU" (protocol error 28) without a number, the
  // same kind for a number that is not digits, and CGeneralException for user data that does
  // not fit one message (more than 140 octets or 160 septets).
  [[nodiscard]] Built Build() const;

  // --- parsing ---
  void Parse(std::string_view hex);

  int GetAlphabet() const { return AlphabetOf(m_dataCodingScheme); }
  static int AlphabetOf(uint8_t dataCodingScheme);

  int GetMessageType() const { return m_firstOctet & 0x03; }
  uint8_t GetFirstOctet() const { return m_firstOctet; }
  uint8_t GetDataCodingScheme() const { return m_dataCodingScheme; }
  // Digits only, no '+' (the type of address tells); an alphanumeric sender as its text.
  const std::string& GetNumber() const { return m_number; }
  int GetTypeOfAddress() const { return m_typeOfAddress; }
  const std::string& GetSMSCNumber() const { return m_smscNumber; }
  // "DD/MM/YY HH:MM:SS" of the service-centre time stamp.
  const std::string& GetTimestamp() const { return m_timestamp; }
  // The time stamp's zone in quarters of an hour east of UTC.
  int GetTimeZoneQuarters() const { return m_timeZoneQuarters; }
  int GetMessageReference() const { return m_messageReference; }
  // Whether the listing prefix 00 00 00 FF was skipped.
  bool HadListingPrefix() const { return m_listingPrefix; }
  // User data: a CBitStream for a message, a CPduDeliveryReport for a status report.
  const CPduUserData* GetUserData() const { return m_userData.get(); }
  // The header with its length octet first, or null.
  const CPduUserData* GetUserDataHeader() const { return m_userDataHeader.get(); }
  std::optional<CPduConcatenation> GetConcatenation() const;

  // Address fields; `position` moves behind the field.
  std::string ExtractSMSCNumberField(std::span<const uint8_t> octets, size_t& position);
  std::string ExtractSenderNumberField(std::span<const uint8_t> octets, size_t& position);

 private:
  void ParseTimestamp(std::span<const uint8_t> octets, size_t& position);
  void ParseDeliverUserData(std::span<const uint8_t> octets, size_t& position);

  std::unique_ptr<CPduUserData> m_userData;
  std::unique_ptr<CPduUserData> m_userDataHeader;
  std::string m_number;
  int m_typeOfAddress = kTypeOfAddressInternational;
  std::string m_smscNumber;
  uint8_t m_firstOctet = 0;
  uint8_t m_dataCodingScheme = 0;
  std::string m_timestamp;
  int m_userDataLength = -1;
  int m_messageReference = 0;
  int m_timeZoneQuarters = 0;
  bool m_listingPrefix = false;
  std::vector<uint8_t> m_octets;  // parse buffer, kept to spare allocations when reused
};
