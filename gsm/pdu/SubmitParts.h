#pragma once
// How a sender lays a message out in SMS-SUBMIT PDUs: the split of a long text into
// concatenated parts, their headers, and the user data of one PDU. Pure functions.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/pdu/CPdu.h"

// Limits of one message and of one concatenated part: GSM codes for 7-bit text, hex digits
// (four per UTF-16 unit) for Unicode.
constexpr int kSingleLimitGSM7 = 160;
constexpr int kPartLengthGSM7 = 153;
constexpr int kSingleLimitUnicode = 280;
constexpr int kPartLengthUnicode = 268;
constexpr int kDataCodingGSM7 = 0x00;
constexpr int kDataCodingUCS2 = 0x08;

// The most parts of one concatenated message: the header counts them in one octet. A larger
// configured part limit is taken as this one.
constexpr int kMaxConcatenatedParts = 255;

// The longest texts one submission can carry whole, per message type: a text (GSM codes,
// after TextToGSMAlphabet) or Unicode (hex digits) in kMaxConcatenatedParts parts, and the
// user data plus header of a data message, which is one PDU (hex digits; a 7-bit coding
// scheme takes at most kMaxUserDataSeptets characters instead). A cut that keeps an extension
// character or a surrogate pair whole leaves a part one unit short, so a text near the limit
// may lose its last characters as any text over the part limit does.
constexpr size_t kMaxTextLengthGSM7 = size_t{kMaxConcatenatedParts} * size_t{kPartLengthGSM7};
constexpr size_t kMaxTextLengthUnicode = size_t{kMaxConcatenatedParts} * size_t{kPartLengthUnicode};
constexpr size_t kMaxDataLengthHex = size_t{2} * size_t{kMaxUserDataOctets};

// The longest payload (in bytes, as a sender is handed it) that some message type can send
// whole: a text of kMaxTextLengthGSM7 codes, where one code may come from a character of four
// UTF-8 bytes (a character outside the alphabet still takes one code), or a Unicode text of
// kMaxTextLengthUnicode hex digits. A data message is one PDU, far shorter.
constexpr size_t kMaxUtf8BytesPerCode = 4;
constexpr size_t kMaxPayloadLength =
    std::max(kMaxTextLengthGSM7 * kMaxUtf8BytesPerCode, kMaxTextLengthUnicode);

// The same by message type: 1 text, 2 Unicode, 3 data; 0 for any other type.
constexpr size_t MaxSubmitLength(int messageType) {
  switch (messageType) {
    case 1:
      return kMaxTextLengthGSM7;
    case 2:
      return kMaxTextLengthUnicode;
    case 3:
      return kMaxDataLengthHex;
    default:
      return 0;
  }
}

struct SubmitLayout {
  int dataCodingScheme = kDataCodingGSM7;
  std::vector<std::string> parts;  // one entry: a single message without header
  bool concatenated = false;
  size_t droppedLength = 0;  // text beyond the part limit, not sent
};

// Splits `text` (GSM codes, or Unicode hex) for at most `partLimit` parts, and never more
// than kMaxConcatenatedParts. A text within one message's limit is one part whatever the
// limit; with a limit of 1 a longer text is cut to one message. A cut never separates an
// escape from its extension code, nor the two units of a surrogate pair. Throws
// CGeneralException when the text needs concatenation and the limit is below 1, since that
// would send nothing.
SubmitLayout SplitMessage(std::string_view text, bool unicode, int partLimit);

// An AT slot's send modes (SendSMSMode), and the longest text one text-mode send carries
// (GSM codes; text mode knows no concatenation).
constexpr int kSendModePdu = 1;
constexpr int kSendModeText = 2;
constexpr size_t kTextModeLimit = 160;

// Whether a text message goes out in PDU mode: always in PDU mode; in text mode when it is
// Unicode or holds a code that would end (Ctrl-Z) or cancel (ESC) the text at the device.
// `text` as sent: GSM codes, or Unicode hex digits.
bool SendsInPduMode(int sendMode, std::string_view text, bool unicode);

// How much of a text message one send carries, as the device layer sends it: SplitMessage's
// cut in PDU mode, the text-mode limit otherwise. Counted in characters of the text (an escape
// with its extension code, or a surrogate pair, is one). A text that cannot be sent at all (a
// part limit below 1 where concatenation is needed, an unknown send mode) counts as whole.
struct SentText {
  size_t characters = 0;
  size_t sent = 0;
};
SentText TextSentBySubmit(std::string_view text, bool unicode, int partLimit, int sendMode);

// The concatenation header of part `sequence` of `total` with an 8-bit reference:
// "050003" + reference + total + sequence, each as two upper-case hex digits. Throws
// CGeneralException for a reference outside 0-255, a total outside 1-255 or a sequence
// outside 1-total: the header would name another part.
std::string ConcatenationHeader(int reference, int total, int sequence);

// Gives the PDU its user data as a sender does: the header hex (with its length octet) as
// octets, then for 7-bit alphabets fill bits to a septet boundary, each code as 7 bits and
// fill to a whole octet (setting the user-data length in septets); for any other alphabet
// the user data as hex octets. Throws CGeneralException for hex that is not hex.
void SetSubmitUserData(CPdu& pdu, std::string_view userData, std::string_view headerHex);
