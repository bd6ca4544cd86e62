#include "platform/mail/HeaderText.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <optional>

#include "platform/mail/EncodedWords.h"
#include "platform/mail/MailLibrary_linux.h"

namespace platform::mail {
namespace {

bool IsLwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TakeText(char* text) {
  std::string taken = text ? text : "";
  g_free(text);
  return taken;
}

// One word of an unstructured value as the library's tokenizer finds it (its lenient mode,
// which finds encoded-words inside other text): an encoded-word runs from "=?" over the charset
// and "?B?" or "?Q?" to the next "?=" (blanks and all); any other word to the next blank or
// "=?".
struct Token {
  size_t begin = 0;  // after the blanks before it
  size_t end = 0;
  bool text = false;      // surely no encoded-word: it does not start with "=?"
  std::string_view word;  // a strict encoded-word (EncodedWords.h), else empty
};

Token NextToken(std::string_view text, size_t lwspBegin) {
  Token token;
  size_t at = lwspBegin;
  while (at < text.size() && IsLwsp(text[at])) ++at;
  token.begin = at;
  if (text.compare(at, 2, "=?") == 0) {
    // The charset runs to the next '?', blanks and all; a word that is no encoded-word there
    // goes on as text from that '?', one without its end from after the "=?".
    const size_t mark = std::min(text.find('?', at + 2), text.size());
    if (mark + 2 < text.size() &&
        std::string_view("BbQq").find(text[mark + 1]) != std::string_view::npos &&
        text[mark + 2] == '?') {
      const size_t close = text.find("?=", mark + 3);
      if (close != std::string_view::npos) {
        token.end = close + 2;
        const std::string_view word = text.substr(at, token.end - at);
        if (IsEncodedWord(word)) token.word = word;
        return token;
      }
      at += 2;
    } else {
      at = mark;
    }
  } else {
    token.text = true;
  }
  while (at < text.size() && !IsLwsp(text[at]) && text.compare(at, 2, "=?") != 0) ++at;
  token.end = at;
  return token;
}

std::string_view CharsetOf(std::string_view word) {
  const std::string_view charset = word.substr(2, word.find('?', 2) - 2);
  return charset.substr(0, charset.find('*'));
}

bool SameCharset(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string DecodePiece(std::string_view piece) {
  return TakeText(g_mime_utils_header_decode_text(nullptr, std::string(piece).c_str()));
}

// The value decoded by the library in pieces that read as the whole does.
std::string DecodeInPieces(std::string_view text, size_t piece) {
  std::string decoded;
  size_t pieceBegin = 0;
  Token previous;
  bool first = true;
  for (size_t pos = 0; pos < text.size();) {
    const Token token = NextToken(text, pos);
    if (token.begin == text.size()) break;
    if (!first && pos - pieceBegin >= piece) {
      if (previous.text) {
        // The blanks before the word go with it, as the library keeps them after a text.
        decoded += DecodePiece(text.substr(pieceBegin, pos - pieceBegin));
        pieceBegin = pos;
      } else if (!previous.word.empty() && !token.word.empty() &&
                 !SameCharset(CharsetOf(previous.word), CharsetOf(token.word))) {
        // Two words the library converts apart: the blanks between them are dropped.
        decoded += DecodePiece(text.substr(pieceBegin, pos - pieceBegin));
        pieceBegin = token.begin;
      }
    }
    previous = token;
    first = false;
    pos = token.end;
  }
  decoded += DecodePiece(text.substr(pieceBegin));
  return decoded;
}

}  // namespace

std::string ReadHeaderText(std::string_view value, size_t piece) {
  value = value.substr(0, value.find('\0'));
  // A CR alone ends the field's line (RFC 5322 2.2 has CR and LF only together): what follows it
  // is the next field, not this one's text.
  for (size_t cr = value.find('\r'); cr != std::string_view::npos; cr = value.find('\r', cr + 1)) {
    if (cr + 1 < value.size() && value[cr + 1] != '\n') {
      value = value.substr(0, cr);
      break;
    }
  }
  const bool plain = value.find("=?") == std::string_view::npos &&
                     std::all_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Unfolded as the library unfolds a value: line ends removed, blanks at its ends trimmed.
  while (!value.empty() && IsLwsp(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsLwsp(value.back())) value.remove_suffix(1);
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') text += c;
  }
  if (plain) return text;
  InitMailLibrary();
  if (std::optional<std::string> joined = JoinEncodedWords(text)) text = std::move(*joined);
  return DecodeInPieces(text, piece);
}

}  // namespace platform::mail
