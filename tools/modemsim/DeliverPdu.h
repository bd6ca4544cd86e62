#pragma once
// PDUs a network delivers to a modem, built as the device would store them (service-centre
// part first): SMS-DELIVER of a text, in the GSM 7-bit alphabet or UCS2, split into
// concatenated parts (8-bit reference header) when it does not fit one message, and
// SMS-STATUS-REPORT. Independent of the server's own codec, so that tests of the codec and
// of the receiving road do not share a mistake.

#include <string>
#include <vector>

namespace tools::modemsim {

struct DeliverSettings {
  std::string serviceCentre = "+447785016005";
  std::string clock = "261214090000";  // YYMMDDhhmmss of the time stamps
  int zoneQuarters = 0;                // time zone in quarters of an hour
  int concatReference = 0;             // reference of the parts of a long text
};

// One PDU (hex) per part. A number beginning with "+" is international (type 0x91), any other
// national (0x81); only its digits are used. Throws std::invalid_argument for a text that is
// not UTF-8 or, in 7-bit, has a character the alphabet lacks.
std::vector<std::string> DeliverPdus(const std::string& originator, const std::string& text,
                                     bool unicode, const DeliverSettings& settings);

// A status report about message `reference` to `recipient` with TP-Status `status`.
std::string StatusReportPdu(int reference, int status, const std::string& recipient,
                            const DeliverSettings& settings);
// The same with the recipient's address field as a submit carries it (hex: length in digits,
// type of address, semi-octets).
std::string StatusReportPduToAddress(int reference, int status, const std::string& addressField,
                                     const DeliverSettings& settings);

}  // namespace tools::modemsim
