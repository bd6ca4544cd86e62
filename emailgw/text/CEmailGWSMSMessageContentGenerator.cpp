#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"

std::u16string CEmailGWSMSMessageContentGenerator::GenerateSMSText(
    const std::u16string& tmpl, const std::u16string& from, const std::u16string& subject,
    const std::u16string& body) const {
  const ValueTable values{{u"EmailFrom", from}, {u"EmailSubject", subject}, {u"EmailBody", body}};
  return ReplaceTags(tmpl, values);
}
