#pragma once
// The checks of a new outgoing message that every road to the engine shares: the engine's
// SendMessage (to its mailbox or its queue table) and the client library's queued mode, which
// writes the queue table itself. A refusal is a COM error E_INVALIDARG whose text names the
// argument and never repeats a long input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The PhoneNumber column of the queue tables holds this many characters.
constexpr size_t kMaxPhoneNumberChars = 50;

// A destination holds 1 to kMaxPhoneNumberChars characters, at least one of them a digit, and
// only digits, blanks, a leading "+" and the separators "-", ".", "(", ")", "/": the number
// processing keeps only the digits, so anything else would be dropped and the rest glued into
// another number, and a longer number would be cut to another one by the table.
void CheckPhoneNumber(const std::string& phoneNumber);

// A job's type is mtTextMessage, mtUnicodeMessage or mtDataMessage.
void CheckMessageType(int32_t messageType);

}  // namespace engine
