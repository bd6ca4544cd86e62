#include "emailgw/parsing/CEmailFieldExtractor.h"

#include "emailgw/parsing/InternalMailParser.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/MailParser.h"

CEmailFieldExtractor::CEmailFieldExtractor(const std::string& raw, CLogFile* log, Parsers parsers)
    : m_log(log), m_sRaw(raw) {
  if (parsers == Parsers::kLibraryThenInternal) {
    try {
      ParseMessageCDOSYS();
    } catch (...) {
      ClearFields();
      CLogFile::Write(m_log, "TR: ParseMessageCDOSYS failed, will use Internal decode method");
    }
  }
  if (m_sTextBody.empty()) ParseMessageInternal();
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
    if (!platform::mail::ParseMail(TrimLeftChars(m_sRaw, " \n\r\t"), mail)) {
      throw CGeneralException("The mail library could not read the message", 0);
    }
    m_sTo = mail.to;
    m_sFrom = mail.from;
    m_sCC = mail.cc;
    m_sSubject = mail.subject;
    m_sDate = mail.date;
    m_sTextBody = mail.textBody;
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
