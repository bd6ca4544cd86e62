#pragma once
// For tests: reads an SMS-SUBMIT as a device receives it, field by field, independently of
// CPdu (which only builds submits). Throws std::out_of_range on a PDU that ends early.

#include <string>

namespace gsm::testing {

struct Submit {
  int firstOctet = 0;
  std::string smsc;
  std::string number;
  int typeOfAddress = 0;
  int dataCodingScheme = 0;
  std::string header;  // hex with its length octet first; empty without
  std::string text;    // 7-bit: the GSM codes; otherwise the data as hex
};

Submit ReadSubmit(const std::string& pduHex);

}  // namespace gsm::testing
