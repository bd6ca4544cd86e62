#pragma once
// The status part of an SMS-STATUS-REPORT: the TP-Status octet that follows the discharge time.

#include "gsm/pdu/CPduUserData.h"

class CPduDeliveryReport : public CPduUserData {
 public:
  // A status report carries no user data to build: the empty text.
  std::string ToHex() const override { return {}; }
  void Read(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets, size_t& position,
            int skipBits) override;
  // Skips the 7-octet discharge time when `skipDischargeTime` is set, 1 octet otherwise, then
  // takes the next octet as the status.
  void ReadStatus(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets, size_t& position,
                  int skipBits, bool skipDischargeTime);

  int GetStatus() const { return m_status; }

 private:
  int m_status = 0;
};
