#pragma once
// The fields of one received e-mail that the e-mail-to-SMS processor needs: To, From, CC,
// Subject, Date and the text body. The mail library parses first (decoded headers, the MIME
// tree, transfer encodings and charsets, HTML-only mail as text); when it cannot read the mail
// or finds no text body, the gateway's own parser (InternalMailParser.h) reads it again and
// its results replace every field. A text body that is not UTF-8 then (8-bit text without a
// charset) is read as Windows-1252. A mail whose multiparts nest more than 100 deep is read by
// the own parser alone. Fields are returned as found, addresses not split.
// The constructor parses and never fails: an error leaves empty fields. Trace lines go to the
// log when there is one. Objects are used by one thread and share nothing. The mail library is
// linked, so there is no library object whose creation could fail and switch the process to
// the own parser for good.

#include <optional>
#include <string>

class CLogFile;

class CEmailFieldExtractor {
 public:
  enum class Parsers { kLibraryThenInternal, kInternalOnly };

  CEmailFieldExtractor(const std::string& raw, CLogFile* log,
                       Parsers parsers = Parsers::kLibraryThenInternal);
  virtual ~CEmailFieldExtractor();

  std::string GetTo() const { return m_sTo; }
  std::string GetFrom() const { return m_sFrom; }
  std::string GetCC() const { return m_sCC; }
  std::string GetSubject() const { return m_sSubject; }
  std::string GetDate() const { return m_sDate; }
  std::string GetTextBody() const { return m_sTextBody; }
  // The text body as UTF-16.
  std::u16string GetBody() const { return m_wsTextBody; }

 private:
  // The mail library's parse. Throws when the mail cannot be read.
  void ParseMessageCDOSYS();
  void ParseMessageInternal();
  void ClearFields();

  CLogFile* m_log;
  std::string m_sRaw;
  std::string m_sTo;
  std::string m_sFrom;
  std::string m_sCC;
  std::string m_sSubject;
  std::string m_sDate;
  std::string m_sTextBody;
  std::u16string m_wsTextBody;
  std::optional<size_t> m_bodyStart;
};
