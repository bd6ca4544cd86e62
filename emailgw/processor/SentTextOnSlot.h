#pragma once
// Whether a text that the gateway sent went out cut, worked out from the slot that sent it
// (a notification's Handset) as that slot cuts: an AT slot ("Handset", "GSM Modem") by its
// MaxConcatMsgs and SendSMSMode, its texts converted to the GSM alphabet unless the root value
// DisableGSMCharConversion is set, through the device layer's own rule (TextSentBySubmit).
// The slot's settings are read as they are now. Thread rules: none; reads the store.

#include <cstdint>
#include <optional>
#include <string>

// `text` in UTF-8 (a Unicode message's text decoded); `messageType` of MessageTypes. The
// characters that went out when the slot cut the text; nullopt when it went out whole, for a
// slot that is not an AT slot or whose settings cannot be read, and for a data message.
std::optional<size_t> CharactersSentOfCutText(int32_t slot, int32_t messageType,
                                              const std::string& text);
