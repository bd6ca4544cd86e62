// Feeds arbitrary text to the PDU parser and the decoders behind it. A damaged PDU may throw
// the system's exception; anything else (a crash, a read outside the data) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/errors/CGeneralException.h"
#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPdu.h"
#include "gsm/pdu/GSMAlphabet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CPdu pdu;
  try {
    pdu.Parse(text);
    if (const auto* stream = dynamic_cast<const CBitStream*>(pdu.GetUserData())) {
      (void)GSMAlphabetToText(stream->DecodeSeptets());
      (void)stream->ToHex();
    }
    (void)pdu.GetConcatenation();
  } catch (const CGeneralException&) {
  }
  (void)TextToGSMAlphabet(text);
  (void)GSMAlphabetToText(text);
  return 0;
}
