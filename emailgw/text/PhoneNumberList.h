#pragma once
// Phone numbers read from text as people write them: a fixed number list, a Subject, the
// Subject's "To:" parameter, the local part of an address. Pure; none fails.
//
// A number is the digits of what was written: blanks and "+-.()/" inside it are left out, and
// so is a "(0)" that follows the country code ("+44 (0)7700 900408" is 447700900408: the
// trunk digit is not dialled from abroad). Numbers in a list are separated by ',' or ';', or by
// the words "and", "or" or "&" standing between numbers.
//
// Every text is read as Unicode says (platform::text::AsciiReading): any blank separates words
// (a no-break space between a number's groups as well), digits of any script are digits, any
// dash is '-', fullwidth forms are their ASCII characters and what shows nothing (a direction
// mark around a number) is left out. An unreadable piece is named in that reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emailgw {

struct PhoneNumberList {
  std::vector<std::string> numbers;  // the digits of each number, in order
  // The pieces with digits that are no number, as written (in their reading, blanks between
  // words made one); at most the reader's limit of them
  // are kept (a report names no more than a line of them).
  std::vector<std::string> unreadable;
  // The text names more numbers than the reader's limit: the reading stopped there (a list of a
  // million numbers is not kept). Unreadable pieces do not count.
  bool overLimit = false;
};

// At most this many digits make a number (E.164): more are numbers written without a separator.
constexpr size_t kMaxNumberDigits = 15;

// The digits of a written number, "(0)" after the country code left out.
std::string NumberDigits(std::string_view written);

// The number in a piece of text (no separators in it). A piece without letters (nor non-ASCII
// bytes) gives its digits. A piece with letters gives a number only when, among its words,
// exactly one run of words made of digits and "+-.()/" stands ("SMS for 0770 900202 at 3pm");
// otherwise none ("call me at 3pm", "2 calls from 0770", "0770 9004O1").
std::string NumberOfPiece(std::string_view piece);

// A list separated by ',' and ';' (a fixed number list, a Subject without "To:"). A piece whose
// words are all numbers or separator words is split at those words ("0770 900401 and 0770
// 900402"); a piece with other words is read whole (NumberOfPiece), so that a sentence ("meet
// at 5 or 6") is no list. A piece meant as a number (every word of it holds digits) that gives
// no number ("0770 9004O1"), or one of more than `maxDigits` digits, is unreadable; a piece of
// words is none ("call at 3pm").
// At most `limit` numbers are read (and `limit` unreadable pieces kept).
PhoneNumberList ReadPhoneNumberList(std::string_view text, size_t maxDigits = std::string::npos,
                                    size_t limit = std::string::npos);

// The numbers of an address's local part, read as a list (ReadPhoneNumberList, at most
// kMaxNumberDigits digits a number): "07700900020;07700900021" and "0770 090 0020, 0770 090 0021"
// are two numbers. A piece is unreadable only when it is written in digits and the marks of
// numbers alone ("07700900020007700900021"); one with letters ("sales1") names no number.
PhoneNumberList ReadLocalPartNumbers(std::string_view localPart, size_t limit = std::string::npos);

// The value of the Subject's "To:" parameter read as a list. The value runs over blanks and
// folds while its words are numbers, separators (',', ';', "and", "or", "&", "To:" written
// again) or "+-.()/"; a number may stand in angle brackets ("<0770 900522>") and have words
// beside it, a name ("John <07700900522>", "07700900523 John, 07700900524 Mary"). It ends at
// another parameter ("Transport:2") or where words after a number run into more digits
// ("07700900401 call at 3pm"). A number with a word of digits glued to other characters
// ("900405x"), or of more than 15 digits, is unreadable, and so is a part of words only between
// separators of a list that holds numbers ("0770 900523, Mary"). nullopt when there is no "To:"
// parameter holding digits (the whole Subject is the list then).
std::optional<PhoneNumberList> ReadSubjectToList(const std::string& subject,
                                                 size_t limit = std::string::npos);

// A report quotes what it could not read on one line of at most this many bytes.
constexpr size_t kQuoteLineLength = 78;

// The unreadable pieces as a report names them: one line of at most kQuoteLineLength bytes,
// the pieces in order, separated by ", ". A list that does not fit is cut, at a character,
// and marked: a piece cut inside ends in "...", the pieces left out are a last "...".
struct UnreadableQuote {
  std::string named;   // each piece in double quotes
  std::string pieces;  // without the quotes
};
UnreadableQuote QuoteUnreadable(const std::vector<std::string>& unreadable);

}  // namespace emailgw
