#include "platform/mail/HeaderText.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/mail/EncodedWords.h"

namespace {

// The library's reading of the whole value at once.
std::string LibraryReading(const std::string& value) {
  g_mime_init();
  char* unfolded = g_mime_utils_header_unfold(value.c_str());
  const std::optional<std::string> joined = platform::mail::JoinEncodedWords(unfolded);
  char* decoded = g_mime_utils_header_decode_text(nullptr, joined ? joined->c_str() : unfolded);
  std::string text = decoded;
  g_free(decoded);
  g_free(unfolded);
  return text;
}

// Values read in pieces as small as one word read as the library reads them whole: words of
// one charset and of several, blanks and folds between them or none, 8-bit text, words that
// are none (unterminated, a blank inside, no encoding).
TEST(HeaderText, PiecesReadAsTheWholeValue) {
  const char* kWords[] = {
      "word",
      "caf\xC3\xA9",
      "\xE9t\xE9",
      "=?utf-8?q?w=C3=B6rd?=",
      "=?UTF-8?B?R3LDvMOfZQ==?=",
      "=?iso-8859-1?q?caf=E9?=",
      "=?koi8-r?b?8NLJ18XU?=",
      "=?utf-8?b?4oKs?=",
      "=?utf-8?q?a b?=",
      "=?x?q?",
      "?=",
      "=?",
      "=?utf-8?q?=E2=82?=",
      "=?utf-8?q?=AC?=",
      "=?windows-1252?q?=80?=",
      "x=?utf-8?q?y?=z",
      "=?utf-8*de?q?sp=C3=A4t?=",
  };
  const char* kBetween[] = {" ", "", "\t", "\r\n ", "  ", "\r\n\t"};
  std::mt19937 random(2047);
  for (int round = 0; round < 3000; ++round) {
    std::string value = " ";
    const int words = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < words; ++i) {
      if (i > 0) value += kBetween[random() % std::size(kBetween)];
      value += kWords[random() % std::size(kWords)];
    }
    const std::string whole = LibraryReading(value);
    for (size_t piece : {1, 7, 64}) {
      ASSERT_EQ(platform::mail::ReadHeaderText(value, piece), whole)
          << "piece " << piece << " of \"" << value << "\"";
    }
  }
}

}  // namespace
