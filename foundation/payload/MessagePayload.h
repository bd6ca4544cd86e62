#pragma once
// The payload text: the one text in which a message's content travels between applications,
// the queue tables and the engine. Pure functions, no I/O; any thread.
//   plain form:      the user data itself (header empty, coding scheme 0: every text message)
//   structured form: "DCS=" + two upper-case hex digits + ";UDH=" + header + ";UD=" + user data
//   Unicode form:    every UTF-16 unit as four upper-case hex digits ("AB" is "00410042")

#include <cstdint>
#include <string>

// The plain form when the header is empty and the coding scheme is 0, else the structured form.
// Header and user data are copied as they are; a coding scheme above 255 prints with more
// than two digits.
std::string FormatMessageData(const std::string& userData, const std::string& userDataHeader,
                              int32_t dataCodingScheme);

// True when the text is in the structured form: it begins with "DCS=", "UDH=" or "UD=".
bool IsStructuredForm(const std::string& payload);

// Takes a payload text apart. A text that is not in the structured form is the user data as it
// stands ("Price: 5 EUR; PROUD=yes" is not cut at "UD="); the header comes out empty and the
// coding scheme keeps the caller's value. In the structured form the fields "DCS" and "UDH" are
// read before the "UD" field, whose value runs to the end of the text and may contain ";" and
// the names; dataCodingScheme is in/out: it keeps the caller's value when the text names none
// (or names one with no leading hex digit). When user data and header both come out empty, the
// user data is the whole text.
void ParseMessageData(const std::string& payload, std::string& userData,
                      std::string& userDataHeader, int32_t& dataCodingScheme);

// The Unicode form of a UTF-16 text; the whole text, whatever its length.
std::string UnicodeToHex(const std::u16string& text);

// Reads the Unicode form back: length/4 units, a shorter trailing group dropped; each group is
// read as C's %x reads it (leading blanks skipped, either case, up to the first non-hex
// character; none gives 0) and its low 16 bits are the unit.
std::u16string HexToUnicode(const std::string& hex);
