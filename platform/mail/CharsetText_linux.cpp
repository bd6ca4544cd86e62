#include "platform/mail/CharsetText.h"

#include <gmime/gmime.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>

#include "platform/mail/EightBitText.h"
#include "platform/mail/MailLibrary_linux.h"

namespace platform::mail {
namespace {

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

Converter Open(const char* name) {
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &error));
  return U_FAILURE(error) ? nullptr : std::move(converter);
}

// The charset's converter: by the library's name for it, else by the name as written; none for
// a charset ICU does not know.
Converter OpenCharset(std::string_view charset) {
  InitMailLibrary();
  const std::string name(charset.substr(0, charset.find('\0')));
  if (name.empty()) return nullptr;
  if (Converter converter = Open(g_mime_charset_iconv_name(name.c_str()))) return converter;
  return Open(name.c_str());
}

struct Unreadable {
  bool utf7 = false;
  size_t count = 0;
};

// A US-ASCII character that RFC 2152 has a writer encode in UTF-7 ('\', '~', controls): ICU
// refuses one written as itself, mail programs (and Python) read it as written.
bool WrittenAsItselfInUtf7(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '\\' || c == '~' || (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') ||
         byte == 0x7F;
}

// Every byte sequence the charset cannot read is counted and becomes U+FFFD; a character that a
// UTF-7 text holds as itself is itself (ICU reports it with the end of a shift sequence before
// it, whose characters are read).
void CountAndSubstitute(const void* context, UConverterToUnicodeArgs* args, const char* units,
                        int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  auto* unreadable = static_cast<Unreadable*>(const_cast<void*>(context));
  if (unreadable->utf7 && length >= 1 && WrittenAsItselfInUtf7(units[length - 1])) {
    const UChar written = static_cast<unsigned char>(units[length - 1]);
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &written, 1, 0, error);
    return;
  }
  ++unreadable->count;
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, error);
}

struct Reading {
  std::string text;
  size_t unreadable = 0;   // sequences that fit the charset nowhere (each U+FFFD)
  size_t beyondAscii = 0;  // characters beyond US-ASCII read
};

Reading Convert(UConverter* from, std::string_view bytes) {
  Reading reading;
  UErrorCode error = U_ZERO_ERROR;
  Unreadable unreadable{ucnv_getType(from) == UCNV_UTF7, 0};
  ucnv_setToUCallBack(from, CountAndSubstitute, &unreadable, nullptr, nullptr, &error);
  Converter to = Open("UTF-8");
  if (U_FAILURE(error) || !to) return reading;
  reading.text.reserve(bytes.size());
  UChar pivot[4096];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  char out[16384];
  const char* source = bytes.data();
  const char* const sourceLimit = bytes.data() + bytes.size();
  for (bool first = true;; first = false) {
    char* target = out;
    error = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), from, &target, out + sizeof out, &source, sourceLimit, pivot,
                   &pivotSource, &pivotTarget, pivot + std::size(pivot), first, true, &error);
    reading.text.append(out, static_cast<size_t>(target - out));
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
  }
  reading.unreadable = unreadable.count;
  // A character beyond US-ASCII has one lead byte in UTF-8; the U+FFFD written are not read.
  const size_t leads =
      static_cast<size_t>(std::count_if(reading.text.begin(), reading.text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
      }));
  reading.beyondAscii = leads - std::min(leads, reading.unreadable);
  return reading;
}

bool IsUtf8Name(std::string_view charset) {
  const std::string name(charset.substr(0, charset.find('\0')));
  InitMailLibrary();
  return g_ascii_strcasecmp(g_mime_charset_iconv_name(name.c_str()), "UTF-8") == 0;
}

}  // namespace

std::string ReadCharsetText(std::string_view bytes, std::string_view charset) {
  if (charset.empty()) charset = "us-ascii";
  const bool utf8 = IsUtf8Name(charset);
  if (utf8 && IsUtf8(bytes)) return std::string(bytes);
  if (Converter declared = OpenCharset(charset)) {
    Reading reading = Convert(declared.get(), bytes);
    if (reading.unreadable <= reading.beyondAscii) return std::move(reading.text);
  }
  // Mislabelled, or a charset no one knows: the fallbacks.
  if (!utf8 && IsUtf8(bytes)) return std::string(bytes);
  Converter windows = Open("windows-1252");
  return windows ? Convert(windows.get(), bytes).text : std::string(bytes);
}

void RemoveNul(std::string& text) { std::erase(text, '\0'); }

}  // namespace platform::mail
