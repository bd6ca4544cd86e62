/*
 * Reads only the status octet of a status report, stepping over the discharge time before it; the
 * generic read entry always skips all seven octets.
 */
#include "gsm/pdu/CPduDeliveryReport.h"

void CPduDeliveryReport::Read(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets,
                              size_t& position, int skipBits) {
  ReadStatus(unitCount, bitsPerUnit, octets, position, skipBits, true);
}

void CPduDeliveryReport::ReadStatus(int, int, std::span<const uint8_t> octets, size_t& position,
                                    int, bool skipDischargeTime) {
  const size_t skip = skipDischargeTime ? 7 : 1;
  // Testing position first keeps the unsigned subtraction from wrapping.
  if (position > octets.size() || octets.size() - position < skip + 1) {
    ThrowPduTooShort(position + skip + 1, octets.size());
  }
  position += skip;
  m_status = octets[position++];
}
