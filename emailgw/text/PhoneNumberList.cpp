#include "emailgw/text/PhoneNumberList.h"

#include <algorithm>
#include <cctype>

#include "emailgw/text/EmailGWStringUtils.h"
#include "platform/text/AsciiReading.h"

namespace emailgw {
namespace {

// The reader works on the text's ASCII reading (platform::text::AsciiReading), where every
// blank is ' '.
constexpr char kBlank = ' ';
constexpr std::string_view kSeparators = ",;";
constexpr std::string_view kNumberMarks = "+-.()/";

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool HasDigit(std::string_view text) { return std::any_of(text.begin(), text.end(), IsDigit); }

bool IsNumberMark(char c) { return kNumberMarks.find(c) != std::string_view::npos; }

// Digits and the marks of written numbers, at least one digit.
bool IsNumberWord(std::string_view word) {
  return HasDigit(word) && std::all_of(word.begin(), word.end(),
                                       [](char c) { return IsDigit(c) || IsNumberMark(c); });
}

// Only marks ("-" between the halves of a number, a lone "+").
bool IsMarksWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), IsNumberMark);
}

// A word that stands between two numbers of a list.
bool IsSeparatorWord(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "and" || lower == "or" || lower == "&";
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = text.find_first_not_of(kBlank); start != std::string_view::npos;) {
    const size_t end = std::min(text.find(kBlank, start), text.size());
    words.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(kBlank, end);
  }
  return words;
}

std::string Join(const std::vector<std::string_view>& words) {
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// The pieces on one line of at most kQuoteLineLength bytes, each in quotes when asked. A piece
// is taken whole only when ", ..." still fits after it or it is the last; the first that is
// not is cut (never inside a UTF-8 character) and ends in "...".
std::string OneLine(const std::vector<std::string>& pieces, bool quoted) {
  constexpr std::string_view kCut = "...";
  constexpr std::string_view kMore = ", ...";
  const std::string_view quote = quoted ? "\"" : "";
  std::string line;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::string_view separator = i == 0 ? "" : ", ";
    const size_t whole = line.size() + separator.size() + piece.size() + 2 * quote.size();
    if (whole <= kQuoteLineLength &&
        (i + 1 == pieces.size() || whole + kMore.size() <= kQuoteLineLength)) {
      line.append(separator).append(quote).append(piece).append(quote);
      continue;
    }
    const size_t fixed = line.size() + separator.size() + 2 * quote.size() + kCut.size();
    size_t room = fixed < kQuoteLineLength && !piece.empty()
                      ? std::min(kQuoteLineLength - fixed, piece.size() - 1)
                      : 0;
    while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) --room;
    if (room == 0) {
      line.append(separator).append(kCut);
    } else {
      line.append(separator).append(quote).append(piece.substr(0, room)).append(kCut).append(quote);
    }
    break;
  }
  return line;
}

// NumberDigits and NumberOfPiece of a text's reading.
std::string DigitsOfReading(std::string_view written) {
  std::string digits;
  for (size_t i = 0; i < written.size(); ++i) {
    // The trunk digit after a country code: "+44 (0)7700".
    if (!digits.empty() && written.substr(i, 3) == "(0)") {
      i += 2;
      continue;
    }
    if (IsDigit(written[i])) digits += written[i];
  }
  return digits;
}

std::string NumberOfReading(std::string_view piece) {
  const bool words = std::any_of(piece.begin(), piece.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!words) return DigitsOfReading(piece);
  // Runs of words with digits; a run with a word of digits glued to letters ("0770 9004O1") is
  // no number, nor a part of one.
  std::vector<std::string_view> number;
  std::vector<std::string_view> run;
  bool clean = true;
  int numbers = 0;
  const auto endRun = [&] {
    if (!run.empty() && clean && ++numbers == 1) number = run;
    run.clear();
    clean = true;
  };
  for (std::string_view word : Words(piece)) {
    if (HasDigit(word) || (!run.empty() && IsMarksWord(word))) {
      clean = clean && (IsNumberWord(word) || IsMarksWord(word));
      run.push_back(word);
    } else {
      endRun();
    }
  }
  endRun();
  return numbers == 1 ? DigitsOfReading(Join(number)) : std::string();
}

// Adds a piece read whole: its number, or the piece as unreadable when every word of it has
// digits (or is marks): one meant as a number. Words among digits are a sentence.
void AddPiece(std::string_view piece, size_t maxDigits, size_t limit, PhoneNumberList& list) {
  const std::string number = NumberOfReading(piece);
  if (!number.empty() && number.size() <= maxDigits) {
    list.numbers.push_back(number);
    return;
  }
  const std::vector<std::string_view> words = Words(piece);
  const bool meantAsNumber =
      HasDigit(piece) && std::all_of(words.begin(), words.end(), [](std::string_view word) {
        return HasDigit(word) || IsMarksWord(word);
      });
  if (meantAsNumber && list.unreadable.size() < limit) list.unreadable.push_back(Join(words));
}

}  // namespace

std::string NumberDigits(std::string_view written) {
  return DigitsOfReading(platform::text::AsciiReading(written));
}

std::string NumberOfPiece(std::string_view piece) {
  return NumberOfReading(platform::text::AsciiReading(piece));
}

PhoneNumberList ReadPhoneNumberList(std::string_view written, size_t maxDigits, size_t limit) {
  const std::string reading = platform::text::AsciiReading(written);
  const std::string_view text = reading;
  PhoneNumberList list;
  for (size_t start = 0; start <= text.size();) {
    if (list.numbers.size() > limit) {
      list.overLimit = true;
      break;
    }
    const size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string_view> words = Words(piece);
    const bool numbersOnly = std::all_of(words.begin(), words.end(), [](std::string_view w) {
      return IsNumberWord(w) || IsMarksWord(w) || IsSeparatorWord(w);
    });
    if (!numbersOnly || std::none_of(words.begin(), words.end(), IsSeparatorWord)) {
      AddPiece(piece, maxDigits, limit, list);
      continue;
    }
    std::vector<std::string_view> number;
    for (size_t i = 0; i <= words.size(); ++i) {
      if (i < words.size() && !IsSeparatorWord(words[i])) {
        number.push_back(words[i]);
        continue;
      }
      if (!number.empty()) AddPiece(Join(number), maxDigits, limit, list);
      number.clear();
    }
  }
  list.overLimit = list.overLimit || list.numbers.size() > limit;
  return list;
}

PhoneNumberList ReadLocalPartNumbers(std::string_view localPart, size_t limit) {
  PhoneNumberList list = ReadPhoneNumberList(localPart, kMaxNumberDigits, limit);
  std::erase_if(list.unreadable, [](const std::string& piece) {
    const std::vector<std::string_view> words = Words(piece);
    return !std::all_of(words.begin(), words.end(),
                        [](std::string_view w) { return IsNumberWord(w) || IsMarksWord(w); });
  });
  return list;
}

UnreadableQuote QuoteUnreadable(const std::vector<std::string>& unreadable) {
  return {OneLine(unreadable, true), OneLine(unreadable, false)};
}

namespace {

// Reads the value of a Subject's "To:" parameter, one word or separator at a time. A part of
// the list (between separators) is a number, with words beside it: a name before or after it
// ("John <0770 900522>", "0770 900523 John"). Words of a part after its number that run into
// more digits are text after the list, which ends there.
class SubjectToList {
 public:
  explicit SubjectToList(size_t limit) : m_limit(limit) {}
  bool OverLimit() const { return m_list.numbers.size() > m_limit; }
  // False: the list ended at this word.
  bool Word(std::string_view word) {
    if (word.find(':') != std::string_view::npos) return false;  // the next parameter
    // A number in angle brackets, as in an address.
    if (word.size() > 1 && word.front() == '<') word.remove_prefix(1);
    if (word.size() > 1 && word.back() == '>') word.remove_suffix(1);
    if (HasDigit(word) || IsMarksWord(word)) {
      if (m_wordsAfterNumber) return false;
      m_glued = m_glued || !(IsNumberWord(word) || IsMarksWord(word));
      m_number.push_back(word);
      return true;
    }
    if (!m_number.empty()) EndNumber();
    if (m_partHasNumber) {
      m_wordsAfterNumber = true;
    } else {
      m_names.push_back(word);
    }
    return true;
  }
  // A separator: ',', ';', "and", "or", "&", or "To:" again.
  void Separator() { EndPart(); }
  std::optional<PhoneNumberList> Finish() {
    EndPart();
    // A part of words only is named when the list holds numbers: "To: please call" is no list.
    if (!m_list.numbers.empty()) {
      m_list.unreadable.insert(m_list.unreadable.end(), m_wordParts.begin(), m_wordParts.end());
    }
    if (m_list.numbers.empty() && m_list.unreadable.empty()) return std::nullopt;
    m_list.overLimit = OverLimit();
    if (m_list.unreadable.size() > m_limit) m_list.unreadable.resize(m_limit);
    return m_list;
  }

 private:
  void EndNumber() {
    if (m_number.empty()) return;
    const std::string written = Join(m_number);
    const std::string digits = DigitsOfReading(written);
    if (m_glued || digits.size() > kMaxNumberDigits) {
      if (m_list.unreadable.size() < m_limit) m_list.unreadable.push_back(written);
    } else if (!digits.empty()) {
      m_list.numbers.push_back(digits);
    }
    m_partHasNumber = true;
    m_number.clear();
    m_glued = false;
  }
  void EndPart() {
    EndNumber();
    if (!m_partHasNumber && !m_names.empty() && m_wordParts.size() < m_limit)
      m_wordParts.push_back(Join(m_names));
    m_names.clear();
    m_partHasNumber = false;
    m_wordsAfterNumber = false;
  }

  size_t m_limit;
  PhoneNumberList m_list;
  std::vector<std::string_view> m_number;
  bool m_glued = false;                   // a word of digits glued to other characters
  std::vector<std::string_view> m_names;  // words of the part before its number
  bool m_partHasNumber = false;
  bool m_wordsAfterNumber = false;
  std::vector<std::string> m_wordParts;  // parts of words only, as written
};

bool StartsWithTo(std::string_view word) {
  return word.size() >= 3 && (word[0] == 'T' || word[0] == 't') &&
         (word[1] == 'O' || word[1] == 'o') && word[2] == ':';
}

}  // namespace

std::optional<PhoneNumberList> ReadSubjectToList(const std::string& written, size_t limit) {
  const std::string subject = platform::text::AsciiReading(written);
  const size_t start = FindSubjectParameter(subject, "To");
  if (start == std::string::npos) return std::nullopt;
  SubjectToList list(limit);
  const std::string_view value = std::string_view(subject).substr(start);
  for (size_t pos = 0; pos < value.size() && !list.OverLimit();) {
    if (value[pos] == kBlank) {
      ++pos;
      continue;
    }
    if (kSeparators.find(value[pos]) != std::string_view::npos) {
      list.Separator();
      ++pos;
      continue;
    }
    const size_t end = std::min(value.find_first_of(" ,;", pos), value.size());
    std::string_view word = value.substr(pos, end - pos);
    pos = end;
    if (IsSeparatorWord(word)) {
      list.Separator();
      continue;
    }
    // "To:" written again before the next number.
    if (StartsWithTo(word)) {
      list.Separator();
      word.remove_prefix(3);
      if (word.empty()) continue;
    }
    if (!list.Word(word)) break;
  }
  return list.Finish();
}

}  // namespace emailgw
