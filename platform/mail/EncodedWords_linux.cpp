#include "platform/mail/EncodedWords.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/mail/MailLibrary_linux.h"

namespace platform::mail {
namespace {

bool IsLwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBase64(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
}

// "=?" charset "?" B or Q "?" text "?=" (RFC 2047 2), no blank or '?' inside.
struct Word {
  size_t begin = 0;
  size_t end = 0;
  std::string_view charset;  // without an RFC 2231 language ("utf-8*en")
  char encoding = 'Q';
  std::string_view text;
  bool valid = true;  // a base64 word is base64
};

bool InPhrase(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!*+-/=_").find(c) != std::string_view::npos;
}

bool ReadWord(std::string_view value, size_t at, WordsIn where, Word& word) {
  if (value.compare(at, 2, "=?") != 0) return false;
  const size_t charsetEnd = value.find('?', at + 2);
  if (charsetEnd == std::string_view::npos || charsetEnd == at + 2) return false;
  if (charsetEnd + 2 >= value.size() || value[charsetEnd + 2] != '?') return false;
  const char encoding =
      static_cast<char>(std::toupper(static_cast<unsigned char>(value[charsetEnd + 1])));
  if (encoding != 'B' && encoding != 'Q') return false;
  const size_t textBegin = charsetEnd + 3;
  const size_t textEnd = value.find('?', textBegin);
  if (textEnd == std::string_view::npos || textEnd + 1 >= value.size() || value[textEnd + 1] != '=')
    return false;
  const auto blank = [](char c) { return IsLwsp(c); };
  const std::string_view charset = value.substr(at + 2, charsetEnd - at - 2);
  const std::string_view text = value.substr(textBegin, textEnd - textBegin);
  if (std::any_of(charset.begin(), charset.end(), blank) ||
      std::any_of(text.begin(), text.end(), blank))
    return false;
  if (where == WordsIn::kPhrase && !std::all_of(text.begin(), text.end(), InPhrase)) return false;
  word.begin = at;
  word.end = textEnd + 2;
  word.charset = charset.substr(0, charset.find('*'));
  word.encoding = encoding;
  word.text = text;
  if (encoding == 'B') {
    std::string_view data = text;
    while (!data.empty() && data.back() == '=') data.remove_suffix(1);
    word.valid = std::all_of(data.begin(), data.end(), IsBase64) && data.size() % 4 != 1;
  }
  return true;
}

bool SameCharset(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The bytes of one word, by the library's decoders with a fresh state.
void AppendDecoded(const Word& word, std::string& bytes) {
  std::string text(word.text);
  int state = 0;
  guint32 save = 0;
  if (word.encoding == 'B') {
    // Read as if padded (an unpadded word's last bits were dropped).
    while (!text.empty() && text.back() == '=') text.pop_back();
    while (text.size() % 4 != 0) text += '=';
    const size_t at = bytes.size();
    bytes.resize(at + text.size() / 4 * 3 + 3);
    const size_t n = g_mime_encoding_base64_decode_step(
        reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        reinterpret_cast<unsigned char*>(bytes.data() + at), &state, &save);
    bytes.resize(at + n);
    return;
  }
  // Q: '_' is a blank (RFC 2047 4.2), the rest quoted-printable.
  std::replace(text.begin(), text.end(), '_', ' ');
  const size_t at = bytes.size();
  bytes.resize(at + text.size() + 3);
  const size_t n = g_mime_encoding_quoted_decode_step(
      reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      reinterpret_cast<unsigned char*>(bytes.data() + at), &state, &save);
  bytes.resize(at + n);
}

// One word; a blank before it when it follows another (the library drops it, and reads two
// words without one as one).
void AppendWord(std::string_view charset, std::string_view bytes, std::string& out) {
  if (!out.empty()) out += ' ';
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  out += "=?";
  out += charset;
  out += "?B?";
  out += encoded;
  out += "?=";
  g_free(encoded);
}

// A text left as written, as a quoted-printable word: the library reads base64 words of one
// charset next to each other with one state (the fault above), so none is written beside
// another.
void AppendTextWord(std::string_view text, std::string& out) {
  static const char* kHex = "0123456789ABCDEF";
  if (!out.empty()) out += ' ';
  out += "=?UTF-8?Q?";
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += {'=', kHex[c >> 4], kHex[c & 15]};
    }
  }
  out += "?=";
}

// The word after `word` when only blanks stand between them.
bool NextWord(std::string_view value, WordsIn where, const Word& word, Word& next) {
  size_t at = word.end;
  while (at < value.size() && IsLwsp(value[at])) ++at;
  return ReadWord(value, at, where, next);
}

// A sequence of words with blanks between them, from `first`, written as the library should read
// it; `last` is its last word. False when the library reads it right as it stands. The words are
// read again as they are needed, none kept (a Subject of a million words would cost some 60 MB).
bool RewriteSequence(std::string_view value, WordsIn where, const Word& first, std::string& out,
                     Word& last) {
  bool needed = false;
  last = first;
  for (Word word = first, next;; word = next) {
    if (!word.valid || (word.encoding == 'B' && word.text.size() % 4 != 0)) needed = true;
    last = word;
    if (!NextWord(value, where, word, next)) break;
    if (word.valid && next.valid && SameCharset(word.charset, next.charset)) needed = true;
  }
  if (!needed) return false;
  std::optional<Word> previous;
  Word word = first;
  for (;;) {
    Word next;
    bool hasNext = NextWord(value, where, word, next);
    if (!word.valid) {
      // Left as written, with the blanks before it and, before a word the library decodes,
      // those after it: the library drops blanks between two words it decodes.
      const size_t begin = previous ? previous->end : word.begin;
      const size_t end = hasNext && next.valid ? next.begin : word.end;
      AppendTextWord(value.substr(begin, end - begin), out);
      previous = word;
    } else {
      std::string bytes;
      AppendDecoded(word, bytes);
      Word run = word;
      while (hasNext && next.valid && SameCharset(next.charset, word.charset)) {
        AppendDecoded(next, bytes);
        run = next;
        hasNext = NextWord(value, where, run, next);
      }
      AppendWord(word.charset, bytes, out);
      previous = run;
    }
    if (!hasNext) break;
    word = next;
  }
  return true;
}

}  // namespace

std::optional<std::string> JoinEncodedWords(std::string_view value, WordsIn where) {
  if (value.find("=?") == std::string_view::npos) return std::nullopt;
  InitMailLibrary();
  std::string out;
  size_t copied = 0;  // value before it is in out
  bool changed = false;
  for (size_t pos = value.find("=?"); pos != std::string_view::npos;) {
    Word word;
    if (!ReadWord(value, pos, where, word)) {
      pos = value.find("=?", pos + 1);
      continue;
    }
    // The words that follow it with only blanks between.
    std::string rewritten;
    Word last;
    if (RewriteSequence(value, where, word, rewritten, last)) {
      out.append(value.substr(copied, word.begin - copied));
      out += rewritten;
      copied = last.end;
      changed = true;
    }
    pos = value.find("=?", last.end);
  }
  if (!changed) return std::nullopt;
  out.append(value.substr(copied));
  return out;
}

bool IsEncodedWord(std::string_view text) {
  Word word;
  return ReadWord(text, 0, WordsIn::kText, word) && word.end == text.size() && word.valid;
}

}  // namespace platform::mail
