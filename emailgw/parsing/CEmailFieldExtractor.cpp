#include "emailgw/parsing/CEmailFieldExtractor.h"

#include <algorithm>
#include <string_view>

#include "emailgw/parsing/InternalMailParser.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/MailParser.h"
#include "platform/text/Utf8.h"

namespace {

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (!platform::text::NextCodePoint(text, i)) return false;
  }
  return true;
}

// UTF-8 of a Windows-1252 text (its five unassigned codes kept as the C1 controls).
std::string FromWindows1252(const std::string& text) {
  static const char16_t k80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    platform::text::AppendUtf8(out, c >= 0x80 && c <= 0x9F ? k80To9F[c - 0x80] : c);
  }
  return out;
}

// The mail library compares each line with every boundary around it: a mail nested deeper
// than any real one is left to the own parser, whose time does not grow with the depth.
constexpr size_t kLibraryNestingLimit = 100;

}  // namespace

CEmailFieldExtractor::CEmailFieldExtractor(const std::string& raw, CLogFile* log, Parsers parsers)
    : m_log(log), m_sRaw(raw) {
  if (parsers == Parsers::kLibraryThenInternal &&
      emailgw::MimeNestingDepth(raw, kLibraryNestingLimit) > kLibraryNestingLimit) {
    CLogFile::Write(m_log, "TR: Multiparts nested too deep for ParseMessageCDOSYS");
    parsers = Parsers::kInternalOnly;
  }
  if (parsers == Parsers::kLibraryThenInternal) {
    try {
      ParseMessageCDOSYS();
    } catch (...) {
      ClearFields();
      CLogFile::Write(m_log, "TR: ParseMessageCDOSYS failed, will use Internal decode method");
    }
  }
  // A text of only blanks is no text: the own parser looks for the next candidate.
  if (m_sTextBody.find_first_not_of(" \t\r\n") == std::string::npos) ParseMessageInternal();
  // 8-bit text without a charset (or in one the parsers do not convert) that is no UTF-8: read
  // as Windows-1252, the common case, rather than as replacement characters.
  if (!IsUtf8(m_sTextBody)) {
    m_sTextBody = FromWindows1252(m_sTextBody);
    m_wsTextBody = NarrowToWide(m_sTextBody);
  }
}

CEmailFieldExtractor::~CEmailFieldExtractor() = default;

void CEmailFieldExtractor::ClearFields() {
  m_sTo.clear();
  m_sFrom.clear();
  m_sCC.clear();
  m_sSubject.clear();
  m_sDate.clear();
  m_sTextBody.clear();
  m_wsTextBody.clear();
  m_bodyStart.reset();
}

void CEmailFieldExtractor::ParseMessageCDOSYS() {
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageCDOSYS Entry");
  CallWithLogFileLadder(m_log, "CEmailFieldExtractor::ParseMessageCDOSYS", [&] {
    ClearFields();
    platform::mail::ParsedMail mail;
    // Leading blanks and line breaks left out in place: a copy costs the mail's size again.
    std::string_view raw(m_sRaw);
    raw.remove_prefix(std::min(raw.find_first_not_of(" \n\r\t"), raw.size()));
    if (!platform::mail::ParseMail(raw, mail)) {
      throw CGeneralException("The mail library could not read the message", 0);
    }
    m_sTo = std::move(mail.to);
    m_sFrom = std::move(mail.from);
    m_sCC = std::move(mail.cc);
    m_sSubject = std::move(mail.subject);
    m_sDate = std::move(mail.date);
    m_sTextBody = std::move(mail.textBody);
    m_wsTextBody = NarrowToWide(m_sTextBody);
  });
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageCDOSYS Exit");
}

void CEmailFieldExtractor::ParseMessageInternal() {
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageInternal Entry");
  ClearFields();
  emailgw::InternalParseResult parsed = emailgw::ParseMailInternally(m_sRaw);
  m_sTo = std::move(parsed.to);
  m_sFrom = std::move(parsed.from);
  m_sCC = std::move(parsed.cc);
  m_sSubject = std::move(parsed.subject);
  m_sDate = std::move(parsed.date);
  m_sTextBody = std::move(parsed.textBody);
  m_wsTextBody = NarrowToWide(m_sTextBody);
  m_bodyStart = parsed.bodyStart;
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageInternal Exit");
}
