#include "emailgw/parsing/CEmailFieldExtractor.h"

#include <algorithm>
#include <string_view>

#include "emailgw/parsing/InternalMailParser.h"
#include "emailgw/parsing/MailboxCount.h"
#include "emailgw/parsing/MimeReadings.h"
#include "emailgw/parsing/MimeStructure.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace {

// The mail library compares each line with every boundary around it and builds an object for
// each header field (some 500 bytes), part (some 1,400 bytes), mailbox (some 400 bytes) and
// word of a header it decodes (some 110 bytes), and keeps an address field some five times over
// (its value, its unfolded value, the names it reads: a From of one comment of 10 MiB took it
// 55 MB): a
// mail nested deeper than any real one, or one whose structure would cost the library more
// than the mail's own size (1 MiB for a small one), is left to the own parser, whose time and
// memory do not grow with them. (A 10 MiB mail of empty parts took the library 1.5 GB, one of
// header lines 440 MB, a To of a million addresses 570 MB, a Subject of two million words
// 230 MB.)
constexpr size_t kLibraryNestingLimit = 100;
constexpr size_t kLibraryBytesPerField = 512;
constexpr size_t kLibraryBytesPerObject = 1536;
constexpr size_t kLibraryBytesPerAddress = 512;
constexpr size_t kLibraryBytesPerWord = 128;
constexpr size_t kLibraryBytesPerAddressByte = 6;
constexpr size_t kLibraryAllowance = 1u << 20;

bool TooCostlyForTheLibrary(std::string_view raw) {
  const emailgw::MimeShape shape = emailgw::MeasureMime(raw, kLibraryNestingLimit);
  if (shape.depth > kLibraryNestingLimit) return true;
  const size_t cost =
      shape.fields * kLibraryBytesPerField + shape.objects * kLibraryBytesPerObject +
      shape.addresses * kLibraryBytesPerAddress + shape.words * kLibraryBytesPerWord +
      shape.addressBytes * kLibraryBytesPerAddressByte;
  return cost > std::max(kLibraryAllowance, raw.size());
}

// A line that is a MIME header field (Content-*, MIME-Version): a part's header block read as
// its text.
bool HoldsMimeField(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = std::min(text.find('\n', pos), text.size());
    std::string_view name;
    if (emailgw::FieldNameOf(text.substr(pos, lf - pos), name)) {
      std::string lower(name);
      ToLowerInPlace(lower);
      if (lower.starts_with("content-") || lower == "mime-version") return true;
    }
    pos = lf + 1;
  }
  return false;
}

}  // namespace

CEmailFieldExtractor::CEmailFieldExtractor(const std::string& raw, CLogFile* log, Parsers parsers)
    : m_log(log) {
  // Leading blanks and line breaks left out in place, as the library is given the mail: a copy
  // costs the mail's size again.
  std::string_view mail(raw);
  mail.remove_prefix(std::min(mail.find_first_not_of(" \n\r\t"), mail.size()));
  if (parsers == Parsers::kLibraryThenInternal && TooCostlyForTheLibrary(mail)) {
    CLogFile::Write(m_log, "TR: Mail too deep or too large in parts for ParseMessageCDOSYS");
    parsers = Parsers::kInternalOnly;
  }
  if (parsers == Parsers::kLibraryThenInternal) {
    try {
      ParseMessageCDOSYS(mail);
    } catch (...) {
      ClearFields();
      CLogFile::Write(m_log, "TR: ParseMessageCDOSYS failed, will use Internal decode method");
    }
  }
  // A text that shows nothing is no text: the own parser looks for the next candidate.
  if (platform::text::IsBlankText(m_sTextBody)) {
    ParseMessageInternal(raw);
    if (m_onlyData) {
      CLogFile::Write(m_log, "TR: The mail holds no text, only parts that are no text");
      m_sTextBody.clear();
      return;
    }
  }
  // The mail's structure never becomes its text (a header block ended by a line of blanks gave
  // a text/plain part holding the whole MIME, boundaries and all).
  const emailgw::MailTextCheck check = emailgw::CheckMailText(mail, m_sTextBody);
  if (check == emailgw::MailTextCheck::kSound) return;
  CLogFile::Write(m_log, check == emailgw::MailTextCheck::kReadingsDiffer
                             ? "TR: The mail's structure reads two ways (its header blocks or "
                               "Content-Types are ill-formed)"
                             : "TR: The mail's text holds its own MIME delimiters");
  // The standards' reading, as Python's email package reads such a mail (a CR alone ends a
  // line, a line that is no field ends the header block, "multipart/" has parts), gives the
  // text its sender wrote when it holds no delimiter of the mail and no MIME field.
  m_sTextBody.clear();
  std::string strict = emailgw::TextOfSource(
      mail,
      emailgw::FindTextSource(mail, emailgw::FirstFieldLine(mail), emailgw::MimeRules::kStrict));
  if (!platform::text::IsBlankText(strict) && !HoldsMimeField(strict) &&
      emailgw::CheckDelimiters(mail, strict) == emailgw::MailTextCheck::kSound) {
    CLogFile::Write(m_log, "TR: The text is taken as the standards read the mail");
    m_sTextBody = std::move(strict);
    return;
  }
  CLogFile::Write(m_log, "TR: Its text cannot be read");
  m_textUnreadable = true;
}

CEmailFieldExtractor::~CEmailFieldExtractor() = default;

std::u16string CEmailFieldExtractor::GetBody() const { return NarrowToWide(m_sTextBody); }

void CEmailFieldExtractor::ClearFields() {
  m_sTo.clear();
  m_sFrom.clear();
  m_senders.clear();
  m_sCC.clear();
  m_sSubject.clear();
  m_sDate.clear();
  m_sTextBody.clear();
  m_bodyStart.reset();
  m_onlyData = false;
}

void CEmailFieldExtractor::ParseMessageCDOSYS(std::string_view raw) {
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageCDOSYS Entry");
  CallWithLogFileLadder(m_log, "CEmailFieldExtractor::ParseMessageCDOSYS", [&] {
    ClearFields();
    platform::mail::ParsedMail mail;
    if (!platform::mail::ParseMail(raw, mail)) {
      throw CGeneralException("The mail library could not read the message", 0);
    }
    m_sTo = std::move(mail.to);
    m_sFrom = std::move(mail.from);
    m_senders = emailgw::SendersOf(std::move(mail.senders));
    m_sCC = std::move(mail.cc);
    m_sSubject = std::move(mail.subject);
    m_sDate = std::move(mail.date);
    m_sTextBody = std::move(mail.textBody);
  });
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageCDOSYS Exit");
}

void CEmailFieldExtractor::ParseMessageInternal(std::string_view raw) {
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageInternal Entry");
  ClearFields();
  emailgw::InternalParseResult parsed = emailgw::ParseMailInternally(raw);
  m_sTo = std::move(parsed.to);
  m_sFrom = std::move(parsed.from);
  m_senders = emailgw::ReadSenders(m_sFrom);
  m_sCC = std::move(parsed.cc);
  m_sSubject = std::move(parsed.subject);
  m_sDate = std::move(parsed.date);
  m_sTextBody = std::move(parsed.textBody);
  m_bodyStart = parsed.bodyStart;
  m_onlyData = parsed.holdsData && platform::text::IsBlankText(m_sTextBody);
  CLogFile::Write(m_log, "TR: CEmailFieldExtractor::ParseMessageInternal Exit");
}
