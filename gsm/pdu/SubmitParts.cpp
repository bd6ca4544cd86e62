/*
 * Lays a text out for sending. SplitMessage picks the coding scheme and limits, cuts the text with
 * CutLength and reports the tail that did not fit; ConcatenationHeader and SetSubmitUserData
 * supply the header and the packed bits of one PDU. TextSentBySubmit predicts the outcome by
 * running the same split, so its count follows a change to the cutting rules. Lengths are in GSM
 * codes or hex digits; only CharactersOf converts them to characters.
 */
#include "gsm/pdu/SubmitParts.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "foundation/errors/CGeneralException.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPdu.h"
#include "gsm/pdu/GSMAlphabet.h"

namespace {

bool IsHighSurrogateHex(std::string_view unit) {
  // A UTF-16 unit D800-DBFF as four hex digits.
  if (unit.size() != 4 || (unit[0] != 'D' && unit[0] != 'd')) return false;
  // The second digit separates the halves of a pair: D8-DB are high surrogates, DC-DF low ones.
  const char c = unit[1];
  return (c >= '8' && c <= '9') || (c >= 'A' && c <= 'B') || (c >= 'a' && c <= 'b');
}

// Length of a piece of at most `limit` from the front of `text` that ends on a whole
// character: an escape code is not left without its extension code, a high surrogate not
// without its low one.
size_t CutLength(std::string_view text, size_t limit, bool unicode) {
  if (text.size() <= limit) return text.size();
  if (unicode) {
    limit -= limit % 4;
    // The bound of 8 leaves at least one unit in the piece, so the loop in SplitMessage keeps
    // advancing.
    if (limit >= 8 && IsHighSurrogateHex(text.substr(limit - 4, 4))) limit -= 4;
    return limit;
  }
  // With a limit of 153 and an escape at index 152, the piece is 152 codes and the escape opens
  // the next one.
  if (limit > 1 && text[limit - 1] == kGSMEscape) return limit - 1;
  return limit;
}

constexpr char kCtrlZ = 0x1A;

// The characters of a text as sent (see SentText).
size_t CharactersOf(std::string_view text, bool unicode) {
  size_t characters = 0;
  if (!unicode) {
    // The escape counts 0 and the code after it 1, so 1B 65 is one character.
    for (char c : text) characters += c == kGSMEscape ? 0 : 1;
    return characters;
  }
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    unsigned unit = 0;
    std::from_chars(text.data() + i, text.data() + i + 4, unit, 16);
    // A low surrogate adds nothing: D83D DE00 counts 1 + 0.
    characters += unit >= 0xDC00 && unit <= 0xDFFF ? 0 : 1;
  }
  return characters;
}

}  // namespace

bool SendsInPduMode(int sendMode, std::string_view text, bool unicode) {
  return sendMode != kSendModeText || unicode || text.find(kCtrlZ) != std::string_view::npos ||
         text.find(kGSMEscape) != std::string_view::npos;
}

SentText TextSentBySubmit(std::string_view text, bool unicode, int partLimit, int sendMode) {
  SentText result;
  // Everything counts as sent at first, which is what the early returns below report.
  result.characters = result.sent = CharactersOf(text, unicode);
  if (sendMode != kSendModePdu && sendMode != kSendModeText) return result;
  size_t kept = text.size();
  if (SendsInPduMode(sendMode, text, unicode)) {
    try {
      // What is dropped is the tail of the text, so the subtraction gives the length of the prefix
      // that goes out.
      kept -= SplitMessage(text, unicode, partLimit).droppedLength;
    } catch (const CGeneralException&) {
      return result;  // not sent at all
    }
  } else {
    kept = std::min(kept, kTextModeLimit);
  }
  result.sent = CharactersOf(text.substr(0, kept), unicode);
  return result;
}

SubmitLayout SplitMessage(std::string_view text, bool unicode, int partLimit) {
  SubmitLayout layout;
  layout.dataCodingScheme = unicode ? kDataCodingUCS2 : kDataCodingGSM7;
  const size_t single = unicode ? kSingleLimitUnicode : kSingleLimitGSM7;
  const size_t partLength = unicode ? kPartLengthUnicode : kPartLengthGSM7;
  partLimit = std::min(partLimit, kMaxConcatenatedParts);

  // After this cut the text fits one message and leaves through the next branch without a header:
  // 161 letters become 160, with 1 dropped.
  if (partLimit == 1 && text.size() > single) {
    const size_t cut = CutLength(text, single, unicode);
    layout.droppedLength = text.size() - cut;
    text = text.substr(0, cut);
  }
  if (text.size() <= single) {
    layout.parts.emplace_back(text);
    return layout;
  }
  if (partLimit < 1) {
    throw CGeneralException("Message of " + std::to_string(text.size()) +
                                (unicode ? " hex digits" : " characters") +
                                " needs concatenation but the part limit is " +
                                std::to_string(partLimit) + ": nothing would be sent",
                            E_FAIL);
  }
  layout.concatenated = true;
  // What is left when the part limit is reached counts as dropped: 400 codes in two parts leave
  // 400 - 2 * 153 = 94.
  while (!text.empty() && layout.parts.size() < static_cast<size_t>(partLimit)) {
    const size_t cut = CutLength(text, partLength, unicode);
    layout.parts.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  layout.droppedLength = text.size();
  return layout;
}

std::string ConcatenationHeader(int reference, int total, int sequence) {
  if (reference < 0 || reference > 255 || total < 1 || total > kMaxConcatenatedParts ||
      sequence < 1 || sequence > total) {
    throw CGeneralException("Invalid concatenation header: reference " + std::to_string(reference) +
                                ", part " + std::to_string(sequence) + " of " +
                                std::to_string(total),
                            E_FAIL);
  }
  std::string header = "050003";
  AppendHexOctet(header, static_cast<unsigned>(reference));
  AppendHexOctet(header, total);
  AppendHexOctet(header, sequence);
  return header;
}

void SetSubmitUserData(CPdu& pdu, std::string_view userData, std::string_view headerHex) {
  auto stream = std::make_unique<CBitStream>();
  stream->AppendHex(headerHex);
  if (pdu.GetAlphabet() == kAlphabetGSM7) {
    stream->Pad(7, 0);
    // The length must be taken before the codes are appended, or they would count twice. A 6-octet
    // header is 48 bits, padded to 49, so 7 septets; with 153 codes that makes 160.
    pdu.SetUserDataLength(static_cast<int>(stream->BitCount() / 7 + userData.size()));
    for (char c : userData) stream->AppendBits(static_cast<unsigned char>(c) & 0x7F, 7);
    stream->Pad(8, 0);
  } else {
    stream->AppendHex(userData);
  }
  pdu.SetUserData(std::move(stream));
}
