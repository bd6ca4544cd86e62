#pragma once
// The checks of a new outgoing message's number and length that every road to the engine
// shares: the engine's SendMessage (to its mailbox or its queue table) and the client library's
// queued mode, which writes the queue table itself (the number), and a client that refuses a
// text before it is made (the length). A refusal is a COM error E_INVALIDARG whose text
// names the argument and never repeats a long input. The message type is not checked: a
// worker ends a job of another type than 1, 2 or 3 with jsInvalidJobType.

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The PhoneNumber column of the queue tables holds this many characters, and a handset sends at
// most this many digits of a number.
constexpr size_t kMaxPhoneNumberChars = 50;

// A destination holds at least one digit and at most kMaxPhoneNumberChars of them, and only
// digits, blanks, a leading "+" and the separators "-", ".", "(", ")", "/": the number
// processing keeps only the digits, so anything else would be dropped and the rest glued into
// another number, and further digits would be cut off.
void CheckPhoneNumber(const std::string& phoneNumber);

// CheckPhoneNumber for a number stored as given in a queue table's PhoneNumber column: also at
// most kMaxPhoneNumberChars characters, blanks and separators included, which the column would
// otherwise cut to another number.
void CheckStoredPhoneNumber(const std::string& phoneNumber);

// A message's payload (the text in UTF-8, or the hex digits of a Unicode text) of at most
// kMaxPayloadLength bytes: no message type sends a longer one whole, so the engine takes none
// ("Message too long: <bytes> bytes, at most <kMaxPayloadLength>").
void CheckMessageLength(size_t bytes);

}  // namespace engine
