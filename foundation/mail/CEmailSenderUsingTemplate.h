#pragma once
// CEmailSender with templates: each "<name>" of the tag map in the subject and the body is
// replaced by its value before sending. Tags are applied in the map's order; a tag that is
// not in the map stays as written.

#include <map>
#include <string>
#include <vector>

#include "foundation/mail/CEmailSender.h"

class CEmailSenderUsingTemplate {
 public:
  CEmailSenderUsingTemplate(const std::string& server, int port, const std::string& username,
                            const std::string& password, CLogFile* log, EmailTimeouts timeouts = {},
                            const platform::sync::StopRequest* stop = nullptr);
  virtual ~CEmailSenderUsingTemplate();

  // Throws as CEmailSender::SendMessage.
  void SendMessage(const std::string& from, const std::vector<std::string>& to,
                   const std::string& subjectTemplate, const std::u16string& bodyTemplate,
                   const std::map<std::string, std::string>& tags);

  // The templates with the tags filled in.
  static std::string FillSubject(const std::string& subjectTemplate,
                                 const std::map<std::string, std::string>& tags);
  static std::u16string FillBody(const std::u16string& bodyTemplate,
                                 const std::map<std::string, std::string>& tags);

 private:
  CEmailSender m_sender;
};
