#pragma once
// The fields of one received e-mail that the e-mail-to-SMS processor needs: To, From, CC,
// Subject, Date and the text body. The mail library parses first (decoded headers, the MIME
// tree, transfer encodings and charsets, HTML-only mail as text); when it cannot read the mail
// or finds no text that shows something, the gateway's own parser (InternalMailParser.h) reads
// it again and its results replace every field. Both read a text in its charset as
// platform/mail/CharsetText.h says (a mislabelled text by the fallback charsets), every byte kept.
// The library never reads a mail whose structure (MimeStructure.h, the library's own reading)
// would cost it more than the mail is worth: multiparts and attached messages nested more than
// 100 deep, or more header fields, parts and mailboxes than its size pays for (the library
// builds an object for each, some 0.5 to 1.5 KB); the own parser reads such a mail alone, in
// one pass and without objects. Fields are returned as found, addresses not split.
// The text is never the mail's structure (MimeReadings.h): where the library's reading of the
// mail and a strict one take it from different places, or it holds a delimiter of the mail's
// multiparts, the text body is empty and TextUnreadable() says so.
// The constructor parses and never fails: an error leaves empty fields. Trace lines go to the
// log when there is one. Objects are used by one thread and share nothing; the raw text is
// read during the construction only. The mail library is linked, so there is no library object
// whose creation could fail and switch the process to the own parser for good.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mail/MailAddress.h"

class CLogFile;

class CEmailFieldExtractor {
 public:
  enum class Parsers { kLibraryThenInternal, kInternalOnly };

  CEmailFieldExtractor(const std::string& raw, CLogFile* log,
                       Parsers parsers = Parsers::kLibraryThenInternal);
  virtual ~CEmailFieldExtractor();

  // The fields, read in place: a field of a hostile mail may be megabytes long.
  const std::string& GetTo() const { return m_sTo; }
  const std::string& GetFrom() const { return m_sFrom; }
  // The From's senders, read once: the mail library's reading of the field where it read the
  // mail, else the field as written read by it (emailgw::ReadSenders).
  const std::vector<platform::mail::MailAddress>& GetSenders() const { return m_senders; }
  const std::string& GetCC() const { return m_sCC; }
  const std::string& GetSubject() const { return m_sSubject; }
  const std::string& GetDate() const { return m_sDate; }
  const std::string& GetTextBody() const { return m_sTextBody; }
  // The text body as UTF-16.
  std::u16string GetBody() const;
  // The text body, given up by the extractor: a large text is not held twice.
  std::string TakeTextBody() { return std::exchange(m_sTextBody, {}); }
  // The mail's text cannot be read (see above): its sender should hear so.
  bool TextUnreadable() const { return m_textUnreadable; }
  // The mail has no text that shows something but carries parts that are no text (an image, a
  // file, a text in a transfer encoding no one knows): its sender should hear that it cannot
  // become an SMS.
  bool OnlyData() const { return m_onlyData; }

 private:
  // The mail library's parse. Throws when the mail cannot be read.
  void ParseMessageCDOSYS(std::string_view raw);
  void ParseMessageInternal(std::string_view raw);
  void ClearFields();

  CLogFile* m_log;
  std::string m_sTo;
  std::string m_sFrom;
  std::vector<platform::mail::MailAddress> m_senders;
  std::string m_sCC;
  std::string m_sSubject;
  std::string m_sDate;
  std::string m_sTextBody;
  std::optional<size_t> m_bodyStart;
  bool m_textUnreadable = false;
  bool m_onlyData = false;
};
