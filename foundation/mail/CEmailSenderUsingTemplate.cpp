/*
 * Fills tags into a subject and a body template and hands the results to the wrapped CEmailSender.
 * Both texts are complete before the sender is called, and its exceptions pass through to the
 * caller. The fill functions are static and work on copies, so the templates can be used again.
 */
#include "foundation/mail/CEmailSenderUsingTemplate.h"

#include "foundation/util/StringUtils.h"

CEmailSenderUsingTemplate::CEmailSenderUsingTemplate(const std::string& server, int port,
                                                     const std::string& username,
                                                     const std::string& password, CLogFile* log,
                                                     EmailTimeouts timeouts,
                                                     const platform::sync::StopRequest* stop)
    : m_sender(server, port, username, password, log, timeouts, stop) {}

CEmailSenderUsingTemplate::~CEmailSenderUsingTemplate() = default;

std::string CEmailSenderUsingTemplate::FillSubject(const std::string& subjectTemplate,
                                                   const std::map<std::string, std::string>& tags) {
  std::string subject = subjectTemplate;
  // Each pass scans the result of the one before. With A = "<B>" and B = "bee", "<A>" becomes
  // "<B>" and then "bee".
  for (const auto& [name, value] : tags) subject = ReplaceAll(subject, "<" + name + ">", value);
  return subject;
}

std::u16string CEmailSenderUsingTemplate::FillBody(const std::u16string& bodyTemplate,
                                                   const std::map<std::string, std::string>& tags) {
  std::u16string body = bodyTemplate;
  // Names and values are widened to match the UTF-16 body; the order is the same as for the
  // subject.
  for (const auto& [name, value] : tags)
    body = ReplaceAllWide(body, NarrowToWide("<" + name + ">"), NarrowToWide(value));
  return body;
}

void CEmailSenderUsingTemplate::SendMessage(const std::string& from,
                                            const std::vector<std::string>& to,
                                            const std::string& subjectTemplate,
                                            const std::u16string& bodyTemplate,
                                            const std::map<std::string, std::string>& tags) {
  m_sender.SendMessage(from, to, FillSubject(subjectTemplate, tags), FillBody(bodyTemplate, tags));
}
