#include "emailgw/processor/SentTextOnSlot.h"

#include "engine/EngineTypes.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/SubmitParts.h"

std::optional<size_t> CharactersSentOfCutText(int32_t slot, int32_t messageType,
                                              const std::string& text) {
  const bool unicode = messageType == mtUnicodeMessage;
  if ((!unicode && messageType != mtTextMessage) || slot < 1 || slot > 8) return std::nullopt;
  std::string errorText;
  CConfigVelumoTransport settings(errorText);
  bool conversionDisabled = false;
  try {
    settings.Load(slot);
    CConfigVelumo root(errorText);
    root.Load();
    conversionDisabled =
        root.GetBoolParameter(root.GetKey(), "DisableGSMCharConversion", CConfigReg::kUseDefault,
                              false, CConfigReg::kQuietIfMissing);
  } catch (...) {
    return std::nullopt;  // nothing known: no claim either way
  }
  if (!CConfigVelumoTransport::IsATType(settings.GetTransport())) return std::nullopt;
  // The text as the AT transport hands it to the device.
  const std::string sent = unicode              ? UnicodeToHex(NarrowToWide(text))
                           : conversionDisabled ? text
                                                : TextToGSMAlphabet(text);
  const SentText result =
      TextSentBySubmit(sent, unicode, settings.GetMaxConcatMsgs(), settings.GetSendSMSMode());
  if (result.sent >= result.characters) return std::nullopt;
  return result.sent;
}
