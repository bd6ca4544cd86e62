#pragma once
// The SMS text an e-mail becomes, taken a piece at a time as the template fills it
// (CEmailGWSMSMessageContentGenerator) and kept in UTF-8, the form it is sent in, only up to a
// bound, while the whole text is measured: its length in UTF-8 and in UTF-16, whether it needs
// a Unicode SMS and whether it is blank. So a text longer than any message can send is never
// held, converted or copied whole, a text within the bound is held once (never also as UTF-16),
// and what the gateway decides and says of it is decided on the whole text all the same.
// Pieces must not part a surrogate pair (the generator's never do). One thread at a time.

#include <cstddef>
#include <string>
#include <string_view>

class BoundedSmsText {
 public:
  // Keeps at most `maxBytes` bytes of the text's UTF-8.
  explicit BoundedSmsText(size_t maxBytes);

  void Append(std::u16string_view piece);

  // The text's UTF-8 (an unpaired surrogate as U+FFFD): whole when it holds at most maxBytes
  // bytes, else its longest start of whole characters that does. Call once, after the last
  // piece.
  std::string Take();

  // Of the whole text: the bytes of its UTF-8 (an unpaired surrogate counting as the three of
  // U+FFFD, as WideToNarrow writes it), and its UTF-16 units.
  size_t Utf8Bytes() const { return m_utf8Bytes; }
  size_t Utf16Units() const { return m_units; }
  // A character outside the GSM alphabet (COutgoingSMSProcessor::NeedsUnicode) anywhere in it.
  bool NeedsUnicode() const { return m_needsUnicode; }
  // Every character of it a blank (platform::text::IsBlankText).
  bool IsBlank() const { return m_blank; }

 private:
  size_t m_maxBytes;
  std::string m_kept;  // the first maxBytes + 1 bytes of the text's UTF-8
  size_t m_utf8Bytes = 0;
  size_t m_units = 0;
  bool m_needsUnicode = false;
  bool m_blank = true;
};
